// The Updater's core on Windows, under Wine in CI: archives extracted into a
// program folder with Chinese characters and a blank in its path, hostile
// archives refused, files held open by another program waited for within a
// bounded number of tries, programs found, waited for and started. The
// archives come from Python's zipfile on the Linux side (a CTest fixture);
// the programs are real processes (win_helper.cpp).
#include "tests/updater/WindowsTestSupport.h"

using namespace zel_test_win;

namespace {

TEST_F(WindowsUpdater, ChineseNamesFoldersAndTheLaterEntryOfAName) {
    // The archive's own path has Chinese characters too.
    const std::string zipPath = Stage("good.zip", "资料包.zip");
    WriteFile(Program() + "first.txt", "old");
    ::SetFileAttributesW(Widen(Program() + "first.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFile(Program() + "win/file.txt", "old");

    CZipArchive zip(zipPath);
    ASSERT_TRUE(zip.IsOpen());
    ASSERT_TRUE(zip.ExtractAll(Program())) << zip.GetLastError();
    EXPECT_EQ(ReadFile(Program() + "子目录/资料.dat"), "第二版") << "the later entry wins";
    EXPECT_EQ(ReadFile(Program() + "深/层/文件.txt"), "made folders");
    EXPECT_EQ(ReadFile(Program() + "win/file.txt"), "backslash name");
    EXPECT_EQ(ReadFile(Program() + "first.txt"), "new") << "a read-only file is replaced";
    EXPECT_EQ(ListTree(Program()),
              (std::vector<std::string>{"ZELClientUpdate/", "ZELClientUpdate/资料包.zip",
                                        "first.txt", "win/", "win/file.txt", "子目录/",
                                        "子目录/资料.dat", "深/", "深/层/", "深/层/文件.txt"}));
    EXPECT_TRUE(NoTemporaryFileLeft());
}

class HostileArchive : public WindowsUpdater, public testing::WithParamInterface<const char*> {};

TEST_P(HostileArchive, FailsWholeAndChangesNothing) {
    const std::string zipPath = Stage(std::string("hostile-") + GetParam() + ".zip", "a.zip");
    WriteFile(Program() + "first.txt", "old");
    const std::vector<std::string> before = ListTree(m_dir.Path());

    CZipArchive zip(zipPath);
    EXPECT_FALSE(zip.ExtractAll(Program()));
    EXPECT_FALSE(zip.GetLastError().empty());
    EXPECT_EQ(ReadFile(Program() + "first.txt"), "old");
    EXPECT_EQ(ListTree(m_dir.Path()), before) << "nothing made, inside or outside";
    // Nothing was written beside the temporary folder either.
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_dir.Path()).parent_path() / "escape.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchive,
                         testing::Values("parent", "absolute", "drive", "drive-relative", "stream",
                                         "device", "device-in-folder", "trailing-dot",
                                         "reserved-temp-name", "link", "parent-backslash",
                                         "checksum"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A file held open by another program is tried again as often as the retry
// allows: let go before the last try it is replaced; let go only after the
// last try it stays old, and so do the files after it.
TEST_F(WindowsUpdater, HeldFileIsWaitedForUpToTheLastTry) {
    constexpr int kTries = 4;
    struct Case {
        const char* what;
        int releaseAfter;  // locked tries before the holder lets go
        bool replaced;
    } cases[] = {
        {"let go after the next to last try", kTries - 1, true},
        {"let go only after the last try", kTries, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zipPath = Stage("held.zip", "held.zip");
        WriteFile(Program() + "held.dat", "old held");
        CFileHolder holder(Program() + "held.dat");
        ASSERT_TRUE(holder.Holding());

        int lockedTries = 0;
        CLockedFileRetry retry;
        retry.tries = kTries;
        retry.pause = std::chrono::milliseconds(1);
        retry.onLocked = [&](int tried) {
            lockedTries = tried;
            if (tried == c.releaseAfter) {
                holder.Release();
            }
        };
        CZipArchive zip(zipPath);
        zip.SetLockedFileRetry(retry);
        EXPECT_EQ(zip.ExtractAll(Program()), c.replaced) << zip.GetLastError();
        holder.Release();
        EXPECT_EQ(lockedTries, c.releaseAfter);
        EXPECT_EQ(ReadFile(Program() + "held.dat"), c.replaced ? "new held" : "old held");
        EXPECT_TRUE(NoTemporaryFileLeft());
    }
}

TEST_F(WindowsUpdater, ManifestCopyWaitsForAHeldTargetAndKeepsItWhole) {
    WriteFile(Update() + "ZELUpDate.ini", "[Version]\nVersion=1.1\n");
    const std::string installed = Program() + "ZELUpDate.ini";
    for (bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go" : "held throughout");
        WriteFile(installed, "[Version]\nVersion=1.0\n");
        CFileHolder holder(installed);
        ASSERT_TRUE(holder.Holding());
        CLockedFileRetry retry;
        retry.tries = 3;
        retry.pause = std::chrono::milliseconds(1);
        retry.onLocked = [&](int) {
            if (letGo) {
                holder.Release();
            }
        };
        EXPECT_EQ(CopyFileReplacing(Update() + "ZELUpDate.ini", installed, retry), letGo);
        holder.Release();
        EXPECT_EQ(ReadFile(installed),
                  letGo ? "[Version]\nVersion=1.1\n" : "[Version]\nVersion=1.0\n");
        EXPECT_TRUE(NoTemporaryFileLeft());
    }
}

// The client that is still running cannot be replaced: its installation
// waits until it has ended, then puts the new file in place.
TEST_F(WindowsUpdater, RunningClientIsReplacedOnceItHasEnded) {
    const std::string client = Program() + "ZELClient.exe";
    ASSERT_TRUE(
        ::CopyFileW(Widen(ProgramFolder() + kHelperName).c_str(), Widen(client).c_str(), FALSE));
    WriteFile(client + ".mode", "stay");
    const CTestEvent stop(L"ZELClient.exe-stop", false);
    CHelper running(client, {});
    ASSERT_TRUE(running.Started());
    ASSERT_TRUE(IsProgramRunning("zelclient.EXE")) << "found by its name in any case";
    Stage("client.zip", "ZELClient.exe.zip");

    CInstallTimings timings;
    timings.locked.tries = 3;
    timings.locked.pause = std::chrono::milliseconds(1);
    int lockedTries = 0;
    timings.locked.onLocked = [&](int tried) {
        lockedTries = tried;
        stop.Set();
        EXPECT_TRUE(WaitForProcessExit(running.Pid()));
    };
    CUpdaterManifest manifest(Program(), timings);
    CUpdateFileInfo info;
    info.FileName = "ZELClient.exe";
    info.FileIsRun = 0;
    EXPECT_EQ(manifest.InstallFile(info), 1) << manifest.GetLastError();
    EXPECT_EQ(lockedTries, 1) << "the running program was locked";
    EXPECT_TRUE(running.Ended());
    EXPECT_FALSE(IsProgramRunning("ZELClient.exe"));
    EXPECT_EQ(ReadFile(client), "new client");
}
// A file that an upgrade runs: started from the Chinese program folder, it
// counts as done when it signals the notify event or ends; one still running
// without a signal after the last wait fails.
TEST_F(WindowsUpdater, RunAndWaitFollowsTheStartedProgram) {
    // Short waits: those that end are asked after each wait whether they
    // still run (the many tries only keep a slow machine from failing).
    struct Case {
        const char* mode;
        int tries;
        int result;
    } cases[] = {{"signal", 200, 1}, {"exit", 200, 1}, {"stay", 2, 0}};
    const std::string program = Program() + "升级 助手.exe";
    const CTestEvent stop(L"升级 助手.exe-stop", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(::CopyFileW(Widen(ProgramFolder() + kHelperName).c_str(),
                                Widen(program).c_str(), FALSE));
        WriteFile(program + ".mode", c.mode);
        CUpdaterManifest manifest(Program());
        EXPECT_EQ(manifest.RunAndWait(program, std::chrono::milliseconds(50), c.tries), c.result);
        // The one that stays is ended, so that its file can be replaced.
        stop.Set();
        for (int i = 0; i < 2000 && IsProgramRunning("升级 助手.exe"); ++i) {
            ::Sleep(10);
        }
        ::ResetEvent(stop.handle.Get());
    }
}

// The update folder is emptied, read-only files and Chinese subfolders
// included, and stays; the temporary files that a killed extraction left
// are found below the program folder and removed, nothing else.
TEST_F(WindowsUpdater, UpdateFolderEmptiedAndLeftoversRemoved) {
    WriteFile(Update() + "只读.zip", "x");
    ::SetFileAttributesW(Widen(Update() + "只读.zip").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFile(Update() + "子目录/更深/文件.txt", "y");
    WriteFile(Program() + "子目录/" + std::string(kExtractTempPrefix) + "abc", "partial");
    WriteFile(Program() + "子目录/keep.txt", "kept");

    RemoveLeftoverTempFiles(Program());
    EXPECT_EQ(ListTree(Program() + "子目录/"), std::vector<std::string>{"keep.txt"});

    RemoveFolderContents(Update());
    EXPECT_TRUE(fs::is_directory(PathFromUtf8(Update())));
    EXPECT_TRUE(ListTree(Update()).empty());
}

TEST(WindowsProcesses, WaitingForAProcessAndFindingItByName) {
    CTestEvent ready(L"zel-test-proc-ready");
    CTestEvent stop(L"zel-test-proc-stop");
    CChineseTempFolder dir;
    const std::string file = dir.Path() + "held.dat";
    WriteFile(file, "x");
    CHelper helper(ProgramFolder() + kHelperName,
                   {L"hold", plinth_win32::WidePath(file), ready.name, stop.name});
    ASSERT_TRUE(helper.Started());
    ASSERT_EQ(::WaitForSingleObject(ready.handle.Get(), 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(IsProgramRunning("ZEL_WIN_HELPER.exe"));
    EXPECT_FALSE(IsProgramRunning("zel_win_helper"));
    EXPECT_FALSE(IsProgramRunning("win_helper.exe"));
    stop.Set();
    EXPECT_TRUE(WaitForProcessExit(helper.Pid()));
    EXPECT_TRUE(helper.Ended());
    EXPECT_EQ(helper.ExitCode(), 0u);
    EXPECT_FALSE(IsProgramRunning("zel_win_helper.exe"));
}

}  // namespace
