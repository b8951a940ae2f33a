// The Updater's core on Windows, under Wine in CI: archives extracted into a
// program folder with Chinese characters and a blank in its path, hostile
// archives refused, files held open by another program waited for within a
// bounded number of tries, programs found, waited for and started. The
// archives come from Python's zipfile on the Linux side (a CTest fixture);
// the programs are real processes (win_helper.cpp).
#include <gtest/gtest.h>

#include "plinth/core/win32/Wide.h"  // first: windows.h as the seams include it

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Spawn.h"
#include "updater/core/Process.h"
#include "updater/core/UpdaterManifest.h"
#include "updater/core/ZipArchive.h"

namespace fs = std::filesystem;
using plinth_win32::CHandle;
using plinth_win32::Widen;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(PathFromUtf8(path).parent_path());
    std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc) << text;
}

// Every path below the folder, relative, "/" between parts, folders with a
// "/" at the end, sorted.
std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    const fs::path root = PathFromUtf8(folder);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        names.push_back(Utf8FromPath(e.path().lexically_relative(root)) +
                        (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of the test programs (the helper lies beside this one).
std::string ProgramFolder() {
    wchar_t self[4 * MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, 4 * MAX_PATH);
    return Utf8FromPath(fs::path(std::wstring(self, n)).parent_path()) + "/";
}

// The archives the fixture wrote (ZEL_WINE_ZIPS, relative to the test's
// working folder).
std::string Fixture(const std::string& name) {
    const char* folder = std::getenv("ZEL_WINE_ZIPS");
    return Utf8FromPath(fs::absolute(folder ? folder : "wine-zips") / name);
}

// A fresh folder below the temporary folder whose name has Chinese
// characters and a blank, removed afterwards.
class CChineseTempFolder {
public:
    CChineseTempFolder() {
        const fs::path base = fs::temp_directory_path();
        for (int i = 0;; ++i) {
            const fs::path p =
                base / PathFromUtf8("知行匣 测试-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                    std::to_string(i));
            if (fs::create_directory(p)) {
                m_path = Utf8FromPath(p) + "/";
                break;
            }
        }
    }
    ~CChineseTempFolder() {
        std::error_code ec;
        fs::remove_all(PathFromUtf8(m_path), ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A named event for talking to a helper, held for as long as the test needs
// it; the process id in its name keeps test programs side by side apart.
struct CTestEvent {
    explicit CTestEvent(const std::wstring& base, bool ownName = true)
        : name(ownName ? base + L"-" + std::to_wstring(::GetCurrentProcessId()) : base),
          handle(::CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
    void Set() const { ::SetEvent(handle.Get()); }
    std::wstring name;
    CHandle handle;
};

// A helper process started by the test (win_helper.cpp).
class CHelper {
public:
    // Starts the program with the arguments; Running() tells whether it did.
    CHelper(const std::string& program, const std::vector<std::wstring>& args) {
        std::wstring line = L"\"" + Widen(program) + L"\"";
        for (const std::wstring& a : args) {
            line += L" \"" + a + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(plinth_win32::WidePath(program).c_str(), line.data(), nullptr, nullptr,
                             FALSE, 0, nullptr, nullptr, &startup, &info)) {
            ::CloseHandle(info.hThread);
            m_process = info.hProcess;
            m_pid = static_cast<int>(info.dwProcessId);
        }
    }
    ~CHelper() {
        if (m_process == nullptr) {
            return;
        }
        // One that a failed test left running is ended.
        if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(m_process, 9);
            ::WaitForSingleObject(m_process, 10000);
        }
        ::CloseHandle(m_process);
    }
    CHelper(const CHelper&) = delete;
    CHelper& operator=(const CHelper&) = delete;
    bool Started() const { return m_process != nullptr; }
    int Pid() const { return m_pid; }
    bool Ended() const {
        return m_process == nullptr || ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    HANDLE m_process = nullptr;
    int m_pid = 0;
};

const std::string kHelperName = "zel_win_helper.exe";

// A helper that holds a file open for itself alone until released.
class CFileHolder {
public:
    explicit CFileHolder(const std::string& file)
        : m_ready(L"zel-test-ready"),
          m_stop(L"zel-test-stop"),
          m_helper(ProgramFolder() + kHelperName,
                   {L"hold", plinth_win32::WidePath(file), m_ready.name, m_stop.name}) {}
    // Waits until the file is held (the limit only keeps a broken run from hanging).
    bool Holding() {
        return m_helper.Started() &&
               ::WaitForSingleObject(m_ready.handle.Get(), 60000) == WAIT_OBJECT_0;
    }
    // Lets the file go and waits until the helper has ended.
    void Release() {
        m_stop.Set();
        WaitForProcessExit(m_helper.Pid());
    }

private:
    CTestEvent m_ready;
    CTestEvent m_stop;
    CHelper m_helper;
};

class WindowsUpdater : public testing::Test {
protected:
    // The program folder, its update folder and the folder of the archives.
    std::string Program() const { return m_dir.Path() + "知行匣 程序/"; }
    std::string Update() const { return Program() + "ZELClientUpdate/"; }

    void SetUp() override { fs::create_directories(PathFromUtf8(Update())); }
    // Copies a fixture archive into the update folder under the name given.
    std::string Stage(const std::string& fixture, const std::string& as) {
        const std::string to = Update() + as;
        fs::copy_file(PathFromUtf8(Fixture(fixture)), PathFromUtf8(to),
                      fs::copy_options::overwrite_existing);
        return to;
    }
    bool NoTemporaryFileLeft() const {
        for (const std::string& name : ListTree(m_dir.Path())) {
            if (name.find(kExtractTempPrefix) != std::string::npos) {
                ADD_FAILURE() << name;
                return false;
            }
        }
        return true;
    }

    CChineseTempFolder m_dir;
};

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
