// zel-update-server: serves the update service from a server root.
//   zel-update-server --root DIR [--port 1980] [--bind 127.0.0.1]
//                     [--threads N] [--session-idle SECONDS]
//                     [--cache-max-mb N] [--cache-max-count N]
// Stops cleanly on SIGTERM or SIGINT. --threads defaults to 256,
// --session-idle to 1800; the package cache holds at most 1024 MB and 32
// packages, the least recently used removed beyond.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "resources/SiteHosts.h"
#include "server/update-server/UpdateService.h"

namespace {

int Usage(const char* why) {
    std::cerr << "zel-update-server: " << why << "\n"
              << "usage: zel-update-server --root DIR [--port N] [--bind ADDRESS] "
                 "[--threads N] [--session-idle SECONDS]\n"
                 "                         [--cache-max-mb N] [--cache-max-count N]\n"
                 "  --cache-max-mb N     built packages kept, in MB (default 1024)\n"
                 "  --cache-max-count N  built packages kept, in number (default 32)\n"
                 "Beyond either bound the package used least recently is removed.\n";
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
    CQelServerOptions options;
    CPackageCacheOptions cache;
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
        } else if (arg == "--cache-max-mb") {
            const char* v = value();
            if (!v || !ParseNumber(v, 1, 1L << 30, n))
                return Usage("--cache-max-mb needs a number of MB");
            cache.max_bytes = static_cast<uint64_t>(n) << 20;
        } else if (arg == "--cache-max-count") {
            const char* v = value();
            if (!v || !ParseNumber(v, 1, 1000000, n))
                return Usage("--cache-max-count needs a number");
            cache.max_count = static_cast<size_t>(n);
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

    CUpdateService service(root, cache);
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
    // The first line tells a supervisor (or a test) where the server listens.
    std::printf("listening on %s:%d\n", bind.c_str(), bound);
    std::fflush(stdout);

    std::thread stopper([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    bool ok = server.Run();
    // Run ended without a signal (listen failure): release the waiting thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::fprintf(stderr, "zel-update-server: stopped\n");
    return ok ? 0 : 1;
}
