// zel-upgrade: the client's software upgrade ("软件升级") for an installation
// folder, run from a script, for operators who look after many machines. The
// same steps and checks as the client, its messages on stderr; at the end it
// hands over to the installation's Updater, which waits for this program to
// end, installs and starts the client.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/sync/ServerProcedures.h"
#include "resources/SiteHosts.h"

namespace {

constexpr const char* kUsage =
    "usage: zel-upgrade --install DIR [--server HOST[:PORT] | --server https://HOST[:PORT]]\n"
    "                   [--check] [--ca-file FILE]\n"
    "Upgrades the installation in DIR as the client's \"软件升级\" does: asks the\n"
    "update server for a newer release, fetches and checks it (the manifest's\n"
    "signature by a trusted key, each archive's SHA-256, a version above the\n"
    "installed one) and starts DIR's Updater, which installs once this program\n"
    "has ended and then starts the client. Messages go to stderr.\n"
    "  --check        only tell whether a newer signed release exists\n"
    "  --server       the update server; defaults to ZEL_UPDATE_SERVER, else the\n"
    "                 profile's [Sites] UpdateServer, else the built-in host\n"
    "  --ca-file FILE trusted certificates for an https:// server (default: the\n"
    "                 system's)\n"
    "Trusted keys: DIR/trusted-keys.pub, the built-in ones and ZEL_TRUSTED_KEYS.\n"
    "Exit status: 0 upgraded (the Updater runs) or, with --check, a newer signed\n"
    "release exists; 1 failed or nothing newer; 2 wrong command line.\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "zel-upgrade: %s\n%s", why.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string install;
    std::optional<CServerEndpoint> server;
    bool check = false;
    CQelNetOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--check") {
            check = true;
            continue;
        }
        if (arg != "--install" && arg != "--server" && arg != "--ca-file") {
            return Usage("unknown argument " + std::string(arg));
        }
        if (i + 1 >= args.size()) {
            return Usage(std::string(arg) + " needs a value");
        }
        const std::string value(args[++i]);
        if (arg == "--install") {
            install = value;
        } else if (arg == "--server") {
            server = ParseServerEndpoint(value);
            if (!server) {
                return Usage("--server needs HOST, HOST:PORT or https://HOST[:PORT]");
            }
        } else {
            options.ca_file = value;
        }
    }
    if (install.empty()) {
        return Usage("--install DIR is needed");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(install, ec)) {
        std::fprintf(stderr, "zel-upgrade: %s is not a folder\n", install.c_str());
        return 1;
    }
    if (!server) {
        ReportRefusedSiteHosts();
        server = GetUpdateServerEndpoint();
    }
    const std::string exe_dir = std::filesystem::absolute(install, ec).string() + "/";
    CQelNetClient client([](void*) {}, nullptr, options);
    CNoSyncProgress progress;
    // The Updater waits for this process, as it waits for the client.
    const int result =
        UpgradeSoftware(client, *server, exe_dir, static_cast<int>(::getpid()), progress,
                        check ? EUpgradeMode::CheckOnly : EUpgradeMode::Install);
    return result ? 0 : 1;
}
