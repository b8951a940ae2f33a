// zel-update-server: serves the update service from a server root.
//   zel-update-server --root DIR [--port 1980] [--bind 127.0.0.1]
//                     [--threads N] [--session-idle SECONDS]
//                     [--site-port N | --no-site]
// Stops cleanly on SIGTERM or SIGINT. --threads defaults to 256,
// --session-idle to 1800. The local web site (portal, online examination,
// forum, feedback, web search) listens on --site-port, by default the port
// after the remote calls' one (any free port when --port is 0).

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "resources/SiteHosts.h"
#include "server/site/SiteServer.h"
#include "server/update-server/UpdateService.h"

namespace {

int Usage(const char* why) {
    std::cerr << "zel-update-server: " << why << "\n"
              << "usage: zel-update-server --root DIR [--port N] [--bind ADDRESS] "
                 "[--threads N] [--session-idle SECONDS] [--site-port N | --no-site]\n";
    return 2;
}

bool ParseNumber(std::string_view text, long min, long max, long& out) {
    char* end = nullptr;
    std::string copy(text);
    long v = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string bind = "127.0.0.1";
    long port = kUpdateServerPort;
    long site_port = -1;  // -1: the port after --port
    bool with_site = true;
    CQelServerOptions options;
    // Each open connection holds a worker while it is kept alive: room for
    // a few hundred clients at once.
    options.threads = 256;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long n = 0;
        if (arg == "--root") {
            const char* v = value();
            if (!v)
                return Usage("--root needs a folder");
            root = v;
        } else if (arg == "--port") {
            const char* v = value();
            if (!v || !ParseNumber(v, 0, 65535, port))
                return Usage("--port needs 0..65535");
        } else if (arg == "--bind") {
            const char* v = value();
            if (!v)
                return Usage("--bind needs an address");
            bind = v;
        } else if (arg == "--site-port") {
            const char* v = value();
            if (!v || !ParseNumber(v, 0, 65535, site_port))
                return Usage("--site-port needs 0..65535");
        } else if (arg == "--no-site") {
            with_site = false;
        } else if (arg == "--threads") {
            const char* v = value();
            if (!v || !ParseNumber(v, 2, 4096, n))
                return Usage("--threads needs 2..4096");
            options.threads = static_cast<size_t>(n);
        } else if (arg == "--session-idle") {
            const char* v = value();
            if (!v || !ParseNumber(v, 1, 86400 * 7, n))
                return Usage("--session-idle needs seconds");
            options.session_idle = std::chrono::seconds(n);
        } else {
            return Usage(("unknown argument " + std::string(arg)).c_str());
        }
    }
    if (root.empty()) {
        return Usage("--root is required");
    }

    // Signals are taken by one thread with sigwait; every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CUpdateService service(root);
    try {
        service.Open();
    } catch (const std::exception& e) {
        std::cerr << "zel-update-server: " << e.what() << "\n";
        return 1;
    }
    CQelServer server(options);
    service.Register(server);
    int bound = server.Bind(bind, static_cast<int>(port));
    if (bound < 0) {
        std::cerr << "zel-update-server: cannot listen on " << bind << ":" << port << "\n";
        return 1;
    }
    std::unique_ptr<CSiteServer> site;
    int site_bound = -1;
    if (with_site) {
        if (site_port < 0) {
            site_port = port == 0 || port == 65535 ? 0 : port + 1;
        }
        site = std::make_unique<CSiteServer>(std::filesystem::path(root) / "content.db");
        site_bound = site->Bind(bind, static_cast<int>(site_port));
        if (site_bound < 0) {
            std::cerr << "zel-update-server: cannot listen on " << bind << ":" << site_port
                      << " for the web site (choose another with --site-port, or --no-site)\n";
            return 1;
        }
    }
    // The first line tells a supervisor (or a test) where the server listens;
    // the second where the web site does.
    std::printf("listening on %s:%d\n", bind.c_str(), bound);
    if (site) {
        std::printf("site on %s:%d\n", bind.c_str(), site_bound);
    }
    std::fflush(stdout);
    std::thread site_thread;
    if (site) {
        site_thread = std::thread([&site] { site->Run(); });
    }

    std::thread stopper([&server, &site, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
        if (site) {
            site->Stop();
        }
    });
    bool ok = server.Run();
    // Run ended without a signal (listen failure): release the waiting thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    if (site_thread.joinable()) {
        site_thread.join();
    }
    std::fprintf(stderr, "zel-update-server: stopped\n");
    return ok ? 0 : 1;
}
