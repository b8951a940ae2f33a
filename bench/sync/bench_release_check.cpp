// What checking a signed release costs in the software upgrade: a 200 MB
// release (random, incompressible bytes) signed by a key of the run, served
// by zel-update-server on loopback, fetched by UpgradeSoftware with a
// stand-in Updater that only marks its start.
//  - the time from the command to the Updater's start (with the checks: the
//    manifest's signature, the SHA-256 of each archive as it arrives);
//  - the same remote calls and downloads with nothing checked;
//  - the checks alone on the same files (signature and every archive's
//    hash);
//  - the Updater's second check before it installs (its own time, after
//    its start).
// Prints figures; asserts nothing.
//   bench_release_check [--mb 200] [--files 20] [--runs 3]

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "bench/sync/BenchSupport.h"
#include "client/sync/LoginServer.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "client/sync/ServerProcedures.h"
#include "manifest/ReleaseCheck.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/Files.h"
#include "tests/support/ReleaseSigning.h"
#include "updater/core/Installation.h"
#include "wirely/QelFileTransmitter.h"

using namespace bench_sync;

namespace {

// The procedure's remote calls and downloads alone, without any check: the
// time the upgrade would take if nothing were checked.
bool FetchUnchecked(const CServerEndpoint& endpoint, const fs::path& install) {
    CQelNetClient client(nullptr, nullptr);
    if (!LoginServer(client, endpoint)) {
        return false;
    }
    CUseCountObjHandle<CQelNetSession> session = client.GetSessionHandle();
    const CUpdateManifest manifest(CUpdateManifest::kClientUpdate, install.string());
    DWORD value = 0;
    std::string name;
    bool ok = CallRemote(*session, 1, RequestDownloadIniFileDecl(1.0, &value, &name)) != 0;
    ok = ok && CQelFileTransmitter(*session).DownloadFile(
                   value, name, manifest.GetDownloadedManifestPath(), 0, 1, nullptr, 0xFFFFFFFF);
    CUpdateFileList files;
    manifest.GetFilesToUpdate(files);
    for (const CUpdateFileInfo& entry : files) {
        const fs::path archive = manifest.GetUpdateDir() + entry.FileName + ".zip";
        fs::create_directories(archive.parent_path());
        ok = ok && CallRemote(*session, 1,
                              RequestDownloadUpdateFileDecl(&entry.FileName, &value, &name)) != 0;
        ok = ok && CQelFileTransmitter(*session).DownloadFile(value, name, archive.string(), 0, 1,
                                                              nullptr, 0xFFFFFFFF);
    }
    session.Release();
    client.Logout();
    return ok;
}

class CQuiet : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view, MsgIcon, MsgButtons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        return IDOK;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int mb = 200;
    int files = 20;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--mb") {
            mb = std::atoi(argv[i + 1]);
        } else if (arg == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (arg == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    CScratch scratch;
    CQuiet quiet;
    CScopedMessagePresenter presenter(&quiet);
    const fs::path stage = scratch.Root() / "stage";
    const fs::path root = scratch.Root() / "server";
    const fs::path install = scratch.Root() / "install";
    const uint64_t bytes =
        MakeFiles(stage, files, static_cast<size_t>(mb) * 1024 * 1024 / static_cast<size_t>(files));
    std::string out;
    if (zel_test::RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(),
                              "--bin", zel_test::BuildBin(), "--release", stage.string(), "1.1"},
                             &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return 1;
    }
    const zel_test::CReleaseKey key(scratch.Root() / "keys", "publisher");
    key.Trust();
    zel_test::SignRelease(root / "release", key);
    zel_test::WriteFile(install / "ZELUpDate.ini", "[System]\nVersion=1.0\n");
    zel_test::WriteFile(install / "Updater",
                        "#!/bin/sh\n: > \"$(dirname \"$0\")/updater-started\"\n",
                        fs::perms::owner_all);
    zel_test::CServerProcess server(root.string());
    const CServerEndpoint endpoint{"127.0.0.1", static_cast<uint16_t>(server.Port())};

    std::vector<double> unchecked_ms;
    std::vector<double> upgrade_ms;
    std::vector<double> check_ms;
    std::vector<double> updater_check_ms;
    for (int run = 0; run < runs; ++run) {
        std::error_code ec;
        fs::remove_all(install / "ZELClientUpdate", ec);
        const auto fetch = Clock::now();
        if (!FetchUnchecked(endpoint, install)) {
            std::fprintf(stderr, "the unchecked fetch failed\n");
            return 1;
        }
        unchecked_ms.push_back(Ms(Clock::now() - fetch));
        fs::remove_all(install / "ZELClientUpdate", ec);
        CQelNetClient client(nullptr, nullptr);
        CNoSyncProgress progress;
        const auto start = Clock::now();
        const int result =
            UpgradeSoftware(client, endpoint, install.string() + "/", ::getpid(), progress);
        upgrade_ms.push_back(Ms(Clock::now() - start));
        if (result != 1) {
            std::fprintf(stderr, "the upgrade failed\n");
            return 1;
        }
        // The client's checks alone, on the files it has just fetched.
        const CUpdateManifest manifest(CUpdateManifest::kClientUpdate, install.string());
        const auto checks = Clock::now();
        bool passed = CheckReleaseManifest(manifest, 1.0).Passed();
        CUpdateFileList list;
        manifest.GetFilesToUpdate(list);
        for (const CUpdateFileInfo& entry : list) {
            passed =
                passed && CheckReleaseArchive(manifest, entry.FileName,
                                              manifest.GetUpdateDir() + entry.FileName + ".zip")
                              .Passed();
        }
        check_ms.push_back(Ms(Clock::now() - checks));
        // The Updater's second check, as it runs it.
        CUpdateFileList again;
        const auto second = Clock::now();
        passed = passed && CheckDownloadedRelease(manifest, again).Passed();
        updater_check_ms.push_back(Ms(Clock::now() - second));
        if (!passed) {
            std::fprintf(stderr, "the checks did not pass\n");
            return 1;
        }
    }
    const double with = Median(upgrade_ms);
    const double checks = Median(check_ms);
    const double without = Median(unchecked_ms);
    std::printf("release: %d files, %.1f MB; median of %d runs\n", files,
                static_cast<double>(bytes) / 1e6, runs);
    std::printf("command to Updater start, with the checks:    %8.1f ms\n", with);
    std::printf("the checks alone (signature + every SHA-256): %8.1f ms (%.0f MB/s)\n", checks,
                static_cast<double>(bytes) / 1e3 / checks);
    std::printf("the same calls and downloads, nothing checked: %7.1f ms\n", without);
    std::printf("added by the checks:                          %8.1f %%\n",
                100.0 * (with - without) / without);
    std::printf("the Updater's second check before installing: %8.1f ms\n",
                Median(updater_check_ms));
    return 0;
}
