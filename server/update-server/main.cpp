// zel-update-server: serves the update service from a server root (see
// kUsage), and beside it, on a port of its own, a small local copy of the
// service's web sites. Stops cleanly on SIGTERM or SIGINT.

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manifest/ProgramNames.h"
#include "plinth/core/CommandLine.h"
#include "plinth/sign/Password.h"
#include "server/site/SiteServer.h"
#include "server/update-server/UpdateService.h"

namespace {

// The same text is printed whole to stdout for --help and passed on by Usage after the reason of
// every refused command line. The defaults it names are the ones set in ParseCommandLine and
// CServeSettings, so a changed default must be changed in both places.
constexpr const char* kUsage =
    "usage: zel-update-server --root DIR [--port N] [--bind ADDRESS] [--threads N]\n"
    "                         [--token-secret FILE] [--session-life SECONDS]\n"
    "                         [--cache-max-mb N]\n"
    "                         [--cache-max-count N] [--site-port N | --no-site]\n"
    "                         [--sign-key KEY] [--records postgresql://...]\n"
    "                         [--records-queue N] [--peer-connections N]\n"
    "Serves the update service \"UpdateDataService\" from a server root:\n"
    "  DIR/content.db         the material packages are built from\n"
    "  DIR/release/           the current release (ZELUpDate.ini and one zip per file,\n"
    "                         made by zel-release)\n"
    "  DIR/published/         every file handed out, once, under the SHA-256 of its\n"
    "                         bytes: pkg/<hex>.pkg, rel/<hex>.ini, rel/<hex>.zip and\n"
    "                         <that>.minisig; a static web server may serve it (the\n"
    "                         names handed out are these paths). Shared by instances\n"
    "                         on one root; the release is published at the start\n"
    "                         and when it changes\n"
    "  DIR/server.db          the server's own (created when missing)\n"
    "server/sample/make-server-root.sh DIR lays out a root from the sample material.\n"
    "options:\n"
    "  --port N               port to listen on (default 1980; 0 picks a free one)\n"
    "  --bind ADDRESS         address to listen on (default 127.0.0.1)\n"
    "  --threads N            worker threads, 2-4096 (default 256)\n"
    "  --token-secret FILE    the secret that signs session tokens, shared by every\n"
    "                         instance behind one address (32 to 4096 bytes, a file\n"
    "                         only its owner may read: head -c 64 /dev/urandom > FILE;\n"
    "                         chmod 600 FILE). Without it the server makes a secret\n"
    "                         of its own, and only it accepts its tokens\n"
    "  --session-life SECONDS how long a session token is accepted after its log-in\n"
    "                         (default 21600, six hours; 60..604800)\n"
    "  --cache-max-mb N       published packages kept, in MB (default 1024; at least 1:\n"
    "                         packages are handed out from the published folder, so\n"
    "                         the cache cannot be turned off)\n"
    "  --cache-max-count N    published packages kept, in number (default 32);\n"
    "                         beyond either bound the package used least recently\n"
    "                         goes (release files are kept)\n"
    "  --site-port N          port of the local web site (portal, online examination,\n"
    "                         forum, feedback, web search; default: the port after\n"
    "                         --port, any free one when --port is 0); not the port\n"
    "                         of --port\n"
    "  --no-site              serve no web site (not with --site-port)\n"
    "  --tls-cert FILE, --tls-key FILE\n"
    "                         serve the update service over TLS (https://) with this\n"
    "                         certificate (chain) and its private key, PEM files\n"
    "  --sign-key KEY         sign every package built (minisign secret key; its\n"
    "                         password from ZEL_SIGN_PASSWORD or the terminal, asked\n"
    "                         once at the start). A file's signature FILE.minisig,\n"
    "                         when there is one, is handed out with the file\n"
    "                         (releases are signed ahead by zel-release)\n"
    "  --records URL          write the records of completed updates (UpdateDataLog)\n"
    "                         to this PostgreSQL server (libpq connection URI, e.g.\n"
    "                         postgresql://zel@db.example/zel; the table is created\n"
    "                         when missing) instead of DIR/server.db\n"
    "  --records-queue N      records kept while their database cannot be reached\n"
    "                         (default 100000); beyond, new ones are dropped and\n"
    "                         the log says how many\n"
    "  --peer-connections N   connections one client address may hold (default 64);\n"
    "                         behind a load balancer every request comes from its\n"
    "                         address: raise it and let the balancer limit each client\n"
    "The first line on stdout is \"listening on ADDRESS:PORT\", the second (with the\n"
    "site) \"site on ADDRESS:PORT\" (an IPv6 address in brackets: [::1]:1980).\n"
    "Rows of content.db that cannot go into a package (server/pack's checks: an\n"
    "unreadable AddDate, a title over 100 characters, a NewsID given twice...) are\n"
    "named on stderr at the start and whenever content.db changes, and left out of\n"
    "the packages; the rest is served. Every failed call is logged on stderr with\n"
    "its reason, one line each, at most 20 at once and then 5 a second (the lines\n"
    "held back are counted). SIGTERM or SIGINT stops the server.\n"
    "Options are written --name VALUE or --name=VALUE, each at most once.\n"
    "Exit status: 0 stopped, 1 failed, 2 wrong command line (the reason, then this\n"
    "usage).\n";

// Every refusal goes through here with the program's name, the reason and kUsage. The status
// returned is what main exits with: per the usage text, 2 for a wrong command line.
int Usage(const std::string& why) {
    return zel::cli::RefuseCommandLine("zel-update-server", why, kUsage);
}

// "ADDRESS:PORT", an IPv6 address in brackets ("[::1]:1980").
std::string HostPort(const std::string& address, long port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Why the address cannot be listened on, found by trying it once more with a
// socket of our own: the system's words, and what they usually mean here.
std::string WhyCannotListen(const std::string& address, long port) {
    // The address is resolved as a listener would resolve it: passive, TCP, numeric port. This
    // runs only after a server's Bind has already failed, to put a cause into the error line.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // When resolution fails, the address itself is wrong, so the resolver's text is given instead
    // of a socket error.
    if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return std::string("not an address of this machine (") + ::gai_strerror(rc) + ")";
    }
    int err = 0;
    // Each resolved address is tried in turn and err is overwritten each time. When none works,
    // err holds the error of the last one tried; a success ends the loop with err 0.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // SO_REUSEADDR stops leftover connections of a recent listener from showing as a busy
        // port, so EADDRINUSE below points to a live listener.
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Both bind and listen must succeed. The socket is closed at once, because it only probes.
        const bool ok = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0;
        err = ok ? 0 : errno;
        ::close(fd);
        if (ok) {
            break;
        }
    }
    ::freeaddrinfo(found);
    // An err of 0 means the probe could listen where the server could not, and the message reads
    // that as a passing clash.
    switch (err) {
        case 0:
            return "the address was busy for a moment; try again";
        case EADDRINUSE:
            return std::string(std::strerror(err)) +
                   ": another program listens there (choose another --port)";
        case EACCES:
        case EPERM:
            return std::string(std::strerror(err)) +
                   ": ports below 1024 need privileges (choose a port from 1024 up)";
        // This error comes when --bind names an address that no interface of this machine holds.
        case EADDRNOTAVAIL:
            return std::string(std::strerror(err)) + ": no such address on this machine";
        // Any other error is reported in the system's words alone.
        default:
            return std::strerror(err);
    }
}

// What a root lacks for the service to do all it offers. The server runs
// without them and the calls that need them fail; the operator is told.
void ReportMissingContent(const std::filesystem::path& root) {
    // The error_code overloads keep an unreadable root from throwing: a path that cannot be
    // checked counts as missing. Both checks always run, so a root lacking both files gets two
    // lines.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root / "content.db", ec)) {
        std::cerr << "zel-update-server: " << (root / "content.db").string()
                  << " is missing: material updates fail until it is there "
                     "(server/sample/make-server-root.sh "
                  << root.string() << " lays out the sample material)\n";
    }
    if (!std::filesystem::is_regular_file(root / "release" / "ZELUpDate.ini", ec)) {
        std::cerr << "zel-update-server: " << (root / "release" / "ZELUpDate.ini").string()
                  << " is missing: there is no release to offer (zel-release --files DIR "
                     "--version V --out "
                  << (root / "release").string() << " builds one)\n";
    }
}

// What the command line asks for.
struct CServeSettings {
    // There is no default, so an empty root is refused by ParseCommandLine after parsing.
    std::string root;
    std::string bind = "127.0.0.1";
    // Zero asks the system for a free port; main then prints the port Bind actually returned.
    long port = kUpdateServerPort;
    // Negative is the "not given" mark. ParseCommandLine replaces it before returning, so later
    // code sees 0..65535.
    long site_port = -1;  // -1: the port after --port
    std::string tls_cert;
    std::string tls_key;
    bool with_site = true;
    std::string sign_key;
    std::string records;
    CRecordWriterOptions records_options;
    std::string token_secret;
    // Threads, the peer-connection bound, session life and token secret all land here. main hands
    // them whole to CQelServer, so each must be set before that server is made.
    CQelServerOptions options;
    CPackageCacheOptions cache;
};

// Reads the command line into the settings. An exit status when the program
// ends at once (--help, a wrong command line), else nothing.
std::optional<int> ParseCommandLine(int argc, char** argv, CServeSettings& settings) {
    using zel::cli::OptionKind;
    // Every option takes a value except --no-site, which is the only flag.
    const zel::cli::CGrammar grammar = {{},
                                        {{"",
                                          {{"--root"},
                                           {"--port"},
                                           {"--bind"},
                                           {"--threads"},
                                           {"--token-secret"},
                                           {"--session-life"},
                                           {"--cache-max-mb"},
                                           {"--cache-max-count"},
                                           {"--site-port"},
                                           {"--no-site", OptionKind::Flag},
                                           {"--tls-cert"},
                                           {"--tls-key"},
                                           {"--sign-key"},
                                           {"--records"},
                                           {"--records-queue"},
                                           {"--peer-connections"}}}}};
    zel::cli::CCommandLine line;
    const std::string wrong = zel::cli::ParseCommandLine(
        grammar, std::vector<std::string_view>(argv + 1, argv + argc), line);
    // Help is looked at before the parse error. Whenever the parser marks help, the usage goes to
    // stdout and the program ends with kExitDone rather than a refusal.
    if (line.help) {
        std::cout << kUsage;
        return zel::cli::kExitDone;
    }
    if (!wrong.empty()) {
        return Usage(wrong);
    }
    // A whole number of an option, within its bounds; a wrong one is told
    // with the bounds and what was given.
    std::string refused;
    // Only the first bad number is kept in refused, so the user sees one reason. The lambda still
    // returns the fallback, so parsing goes on; for example, "--threads 1" gives "option --threads
    // needs 2..4096, not 1".
    const auto number = [&](std::string_view option, int64_t min, int64_t max,
                            std::string_view unit, int64_t fallback) -> int64_t {
        const std::optional<std::string> text = line.Value(option);
        if (!text) {
            return fallback;
        }
        const std::optional<int64_t> n = zel::cli::ReadWholeNumber(*text, min, max);
        if (!n && refused.empty()) {
            refused = "option " + std::string(option) + " needs " + std::to_string(min) + ".." +
                      std::to_string(max) + std::string(unit) + ", not " + *text;
        }
        return n.value_or(fallback);
    };
    settings.root = line.Value("--root").value_or("");
    settings.bind = line.Value("--bind").value_or(settings.bind);
    settings.port = number("--port", 0, 65535, "", settings.port);
    // A fallback of -1 keeps "not given" apart from an explicit 0. The --no-site check and the
    // default port derivation below both depend on this.
    settings.site_port = number("--site-port", 0, 65535, "", -1);
    settings.with_site = !line.Has("--no-site");
    // Each open connection holds a worker while it is kept alive: room for
    // a few hundred clients at once.
    settings.options.threads = static_cast<size_t>(number("--threads", 2, 4096, "", 256));
    // The key file is only named here. main opens it, with its password, before the service opens.
    settings.sign_key = line.Value("--sign-key").value_or("");
    settings.records = line.Value("--records").value_or("");
    settings.records_options.max_queued = static_cast<size_t>(
        number("--records-queue", 1, 100000000, "", settings.records_options.max_queued));
    settings.options.max_connections_per_peer = static_cast<size_t>(
        number("--peer-connections", 1, 1000000, "", settings.options.max_connections_per_peer));
    settings.token_secret = line.Value("--token-secret").value_or("");
    // 86400 * 7 is 604800 seconds, one week, the upper bound the usage names. The default comes
    // from CQelServerOptions.
    settings.options.session_life = std::chrono::seconds(
        number("--session-life", 60, 86400 * 7, " seconds", settings.options.session_life.count()));
    // Every package is handed out from the published folder, so at least the
    // one just built is kept: a cache of 0 is refused rather than taken.
    if (line.Value("--cache-max-mb") == "0" && refused.empty()) {
        refused =
            "option --cache-max-mb needs 1..1073741824 (MB), not 0: the packages are handed out "
            "from the published folder, so it cannot be turned off";
    }
    // The value is read in MB and shifted left by 20 into bytes. The default 1024 becomes
    // 1073741824 bytes, equal to the CPackageCacheOptions default of 1 << 30, and the top bound 1
    // << 30 MB becomes 2^50 bytes, well within 64 bits.
    settings.cache.max_bytes = static_cast<uint64_t>(number("--cache-max-mb", 1, 1L << 30, " (MB)",
                                                            static_cast<int64_t>(1024)))
                               << 20;
    settings.cache.max_count = static_cast<size_t>(number(
        "--cache-max-count", 1, 1000000, "", static_cast<int64_t>(settings.cache.max_count)));
    settings.tls_cert = line.Value("--tls-cert").value_or("");
    settings.tls_key = line.Value("--tls-key").value_or("");
    // Range refusals return here first, so the checks of combinations below run only on accepted
    // numbers.
    if (!refused.empty()) {
        return Usage(refused);
    }
    if (settings.root.empty()) {
        return Usage("option --root is required");
    }
    // A records value that IsPostgresConnection does not accept is refused here, before the
    // service is opened with it.
    if (!settings.records.empty() && !IsPostgresConnection(settings.records)) {
        return Usage("option --records needs a connection URI postgresql://..., not " +
                     settings.records);
    }
    // The two TLS files go together: giving exactly one of them is refused.
    if (settings.tls_cert.empty() != settings.tls_key.empty()) {
        return Usage("options --tls-cert and --tls-key go together");
    }
    // site_port is still -1 unless --site-port was given, so this catches --site-port together
    // with --no-site.
    if (!settings.with_site && settings.site_port >= 0) {
        return Usage(
            "option --site-port names the web site's port, and --no-site serves no "
            "web site: give one of them");
    }
    // This catches an explicit clash only. A site port of 0 means any free port, and the derived
    // default is port + 1, so neither can equal --port.
    if (settings.with_site && settings.site_port > 0 && settings.site_port == settings.port) {
        return Usage("options --port and --site-port both name port " +
                     std::to_string(settings.port) +
                     ": the update service and the web site need a port each");
    }
    if (settings.site_port < 0) {
        // For example, --port 1980 gives site port 1981, and --port 0 gives 0, any free port. Port
        // 65535 has no next port, so it also falls back to any free one.
        settings.site_port = settings.port == 0 || settings.port == 65535 ? 0 : settings.port + 1;
    }
    return std::nullopt;
}

// Blocks SIGTERM and SIGINT for this thread and every thread started after
// it: one thread takes them with sigwait.
sigset_t BlockStopSignals() {
    // Threads created afterwards inherit the mask, so main calls this before the service or the
    // servers start any thread. A thread without the mask could take the signal by its default
    // action and end the process instead of reaching sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a connection the peer has closed fails with an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// The web site bound to its port; null, with the reason on stderr, when the
// port cannot be listened on.
std::unique_ptr<CSiteServer> BindSite(const CServeSettings& settings, int* bound) {
    // The site reads the same content.db as the service. *bound receives the port actually bound,
    // or a negative value on failure.
    auto site = std::make_unique<CSiteServer>(std::filesystem::path(settings.root) / "content.db");
    *bound = site->Bind(settings.bind, static_cast<int>(settings.site_port));
    if (*bound < 0) {
        std::cerr << "zel-update-server: cannot listen on "
                  << HostPort(settings.bind, settings.site_port)
                  << " for the web site: " << WhyCannotListen(settings.bind, settings.site_port)
                  << " (choose another port with --site-port, or --no-site)\n";
        return nullptr;
    }
    return site;
}

// Serves the remote calls on this thread and the site on another until
// SIGTERM or SIGINT. False when the remote calls could not be served.
bool ServeUntilSignal(CQelServer& server, CSiteServer* site, const sigset_t& signals) {
    std::thread site_thread;
    if (site) {
        // The site runs on a thread of its own because Run blocks. The raw pointer stays valid
        // because main owns the site until this function has returned.
        site_thread = std::thread([site] { site->Run(); });
    }
    // The stopper is the one thread that takes the blocked signals. It stops both servers, which
    // makes both Run calls return; the signal set is copied into it.
    std::thread stopper([&server, site, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
        if (site) {
            site->Stop();
        }
    });
    // Run blocks this thread until Stop, and returns false when the remote calls could not be
    // served.
    const bool ok = server.Run();
    // Run ended without a signal (listen failure): release the waiting thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper is joined before the site thread. When Run failed, only the stopper's site->Stop
    // ends the site's Run, so that join could not return otherwise.
    stopper.join();
    if (site_thread.joinable()) {
        site_thread.join();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    CServeSettings settings;
    // A status means --help or a refused line, and the program ends before any thread or file is
    // touched.
    if (const std::optional<int> status = ParseCommandLine(argc, argv, settings)) {
        return *status;
    }
    // Signals are blocked before the service and the servers make threads, so every thread
    // inherits the mask.
    const sigset_t signals = BlockStopSignals();

    // SetRecords must come before Open, which starts the record writer with these settings.
    CUpdateService service(settings.root, settings.cache);
    service.SetRecords(settings.records, settings.records_options);
    if (!settings.sign_key.empty()) {
        // The key is opened, and its password asked, before anything listens. A wrong key
        // therefore ends the program with status 1 and no port ever opened.
        zel::sign::CSecretKey key;
        if (const auto opened = zel::sign::OpenSecretKeyFile(settings.sign_key, key); !opened) {
            std::cerr << "zel-update-server: " << settings.sign_key << ": " << opened.message
                      << "\n";
            return 1;
        }
        service.SetSigningKey(key);
    }
    // The secret is read into settings.options before the CQelServer is made from those options.
    // Without --token-secret, the server makes a secret of its own.
    if (std::string error;
        !settings.token_secret.empty() &&
        !ReadTokenSecretFile(settings.token_secret, settings.options.token_secret, error)) {
        std::cerr << "zel-update-server: " << error << "\n";
        return 1;
    }
    try {
        // Open creates server.db when needed, starts the record writer and publishes the release.
        // A root it cannot use throws, and the message becomes the one error line.
        service.Open();
    } catch (const std::exception& e) {
        std::cerr << "zel-update-server: " << e.what() << "\n";
        return 1;
    }
    CQelServer server(settings.options);
    // The functions are registered before TLS and Bind, so they are in place before any connection
    // can arrive.
    service.Register(server);
    if (std::string error; !settings.tls_cert.empty() &&
                           !server.EnableTls(settings.tls_cert, settings.tls_key, error)) {
        std::cerr << "zel-update-server: " << error << "\n";
        return 1;
    }
    // Bind returns the port actually bound, which differs from settings.port when that is 0; a
    // negative value means failure.
    const int bound = server.Bind(settings.bind, static_cast<int>(settings.port));
    if (bound < 0) {
        std::cerr << "zel-update-server: cannot listen on "
                  << HostPort(settings.bind, settings.port) << ": "
                  << WhyCannotListen(settings.bind, settings.port) << "\n";
        return 1;
    }
    std::unique_ptr<CSiteServer> site;
    int site_bound = -1;
    // The site is bound only after the update port, so its failure ends the program with status 1.
    // It is never served without the site that was asked for.
    if (settings.with_site && !(site = BindSite(settings, &site_bound))) {
        return 1;
    }
    // The first line tells a supervisor (or a test) where the server listens;
    // the second where the web site does.
    std::printf("listening on %s\n", HostPort(settings.bind, bound).c_str());
    if (site) {
        std::printf("site on %s\n", HostPort(settings.bind, site_bound).c_str());
    }
    // stdout is flushed so that a supervisor reading a pipe sees both lines at once, not only when
    // the buffer fills.
    std::fflush(stdout);
    // This report comes after the listening lines and goes to stderr. The server still serves;
    // only the calls that need the missing files fail.
    ReportMissingContent(settings.root);

    // ok is false only when the remote calls could not be served; a stop by signal returns true.
    const bool ok = ServeUntilSignal(server, site.get(), signals);
    // Every record queued so far is written before the process ends.
    service.CloseRecords();
    std::fprintf(stderr, "zel-update-server: stopped\n");
    // Exit status 0 means stopped by a signal, and 1 means the remote calls could not be served.
    return ok ? 0 : 1;
}
