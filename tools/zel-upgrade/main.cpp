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
#include "plinth/core/CommandLine.h"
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
    "release exists; 1 failed or nothing newer; 2 wrong command line (an unknown\n"
    "or repeated option, a missing or malformed value). Options are written\n"
    "--name VALUE or --name=VALUE.\n";

int Usage(const std::string& why) {
    return zel::cli::RefuseCommandLine("zel-upgrade", why, kUsage);
}

int Upgrade(const zel::cli::CCommandLine& line) {
    const std::string install = line.Value("--install").value_or("");
    const bool check = line.Has("--check");
    std::optional<CServerEndpoint> server;
    if (const auto given = line.Value("--server")) {
        server = ParseServerEndpoint(*given);
        if (!server) {
            return Usage("option --server needs HOST, HOST:PORT or https://HOST[:PORT], not " +
                         *given);
        }
    }
    CQelNetOptions options;
    options.ca_file = line.Value("--ca-file").value_or("");
    if (install.empty()) {
        return Usage("--install DIR is needed");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(install, ec)) {
        return zel::cli::Failed("zel-upgrade", install + " is not a folder");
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
    return result ? zel::cli::kExitDone : zel::cli::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    using enum zel::cli::OptionKind;
    const zel::cli::CGrammar grammar = {
        {}, {{"", {{"--install"}, {"--server"}, {"--check", Flag}, {"--ca-file"}}}}};
    return zel::cli::RunTool("zel-upgrade", grammar, argc, argv, kUsage, Upgrade);
}
