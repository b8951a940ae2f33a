// The Updater's whole installation road on Windows, under Wine in CI: the
// Updater waits for the running client, checks the signed release, installs
// into a program folder whose path has Chinese characters, and starts the
// new client.
#include <mutex>
#include <thread>

#include "manifest/ProgramNames.h"
#include "plinth/sign/TrustedKeys.h"
#include "tests/support/Manifests.h"
#include "tests/support/ReleaseSigning.h"
#include "tests/support/TempFolder.h"
#include "tests/updater/RecordingProgress.h"
#include "tests/updater/WindowsTestSupport.h"
#include "updater/core/Installation.h"

using namespace zel_test_win;
using zel_test::CRecordingProgress;

namespace {

// The whole road: the Updater waits for the client's process (its program
// file cannot be replaced while it runs), checks the signed release,
// installs the files into the Chinese program folder, installs the manifest,
// empties the update folder and starts the new client.
TEST_F(WindowsUpdater, InstallationRoadWaitsForTheClientThenStartsTheNewOne) {
    ASSERT_EQ(ProgramFileName(kClientProgramName), "ZELClient.exe");
    const std::string client = Program() + "ZELClient.exe";
    ASSERT_TRUE(
        ::CopyFileW(Widen(ProgramFolder() + kHelperName).c_str(), Widen(client).c_str(), FALSE));
    WriteFile(client + ".mode", "stay");
    WriteFile(Program() + "资料.dat", "旧资料");
    WriteFile(
        Program() + "ZELUpDate.ini",
        zel_test::ManifestText("1.0", {{"ZELClient.exe", "1.0"}, {"资料.dat", "1.0"}}, "\r\n"));
    const CTestEvent stop(L"ZELClient.exe-stop", false);
    CHelper running(client, {});
    ASSERT_TRUE(running.Started());

    // The release that the client downloaded, signed by the publisher.
    Stage("client-program.zip", "ZELClient.exe.zip");
    Stage("data.zip", "资料.dat.zip");
    WriteFile(
        Update() + "ZELUpDate.ini",
        zel_test::ManifestText("1.1", {{"ZELClient.exe", "1.1"}, {"资料.dat", "1.1"}}, "\r\n"));
    // The publisher's key is the installation's own trusted key, in the
    // Chinese program folder.
    zel_test::CScopedEnv trusted("ZEL_TRUSTED_KEYS", nullptr);
    const zel_test::CReleaseKey key(PathFromUtf8(m_dir.Path() + "keys"), "publisher");
    fs::copy_file(key.PublicPath(),
                  PathFromUtf8(Program() + std::string(zel::sign::kTrustedKeysFileName)));
    zel_test::SignRelease(PathFromUtf8(Update()), key);
    const std::string signedManifest = ReadFile(Update() + "ZELUpDate.ini");

    // No wait for a held file: a client that was not waited for would fail it.
    CInstallTimings timings;
    timings.failShown = std::chrono::milliseconds(1);
    timings.locked.tries = 1;
    CUpdaterManifest manifest(Program(), timings);
    CRecordingProgress progress;
    std::thread installer([&] { RunInstallation(running.Pid(), manifest, progress); });
    // While the client runs, the installation touches nothing.
    EXPECT_TRUE(progress.Calls().empty());
    EXPECT_EQ(ReadFile(Program() + "资料.dat"), "旧资料");
    stop.Set();
    installer.join();

    EXPECT_TRUE(running.Ended());
    EXPECT_EQ(progress.Calls(),
              (std::vector<std::string>{"range 0-100", "status 正在更新 ZELClient.exe", "pos 0",
                                        "pos 100", "status 正在更新 资料.dat", "pos 0", "pos 100",
                                        "end 0"}));
    EXPECT_EQ(ReadFile(Program() + "资料.dat"), "新资料");
    EXPECT_EQ(ReadFile(Program() + "ZELUpDate.ini"), signedManifest);
    EXPECT_TRUE(ListTree(Update()).empty());
    // The new client has started: another process wrote its id (the stop
    // event is still set, so it ends again at once). The limit only keeps a
    // broken run from hanging.
    const std::string oldPid = std::to_string(running.Pid()) + "\n";
    for (int i = 0; i < 2000 && ReadFile(client + ".pid") == oldPid; ++i) {
        ::Sleep(10);
    }
    EXPECT_NE(ReadFile(client + ".pid"), oldPid);
    EXPECT_TRUE(NoTemporaryFileLeft());
}

}  // namespace
