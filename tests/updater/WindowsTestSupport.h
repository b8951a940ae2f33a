#pragma once
// Helpers of the Updater's tests on Windows (under Wine in CI): a folder whose
// path has Chinese characters and a blank, real helper processes
// (win_helper.cpp) to wait for or to hold a file open, named events to talk
// to them, and the archives that the Linux side wrote (wine_zip_fixtures.py).

#include "plinth/core/win32/Wide.h"  // first: windows.h as the seams include it

#include <gtest/gtest.h>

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

namespace zel_test_win {

namespace fs = std::filesystem;
using plinth_win32::CHandle;
using plinth_win32::Widen;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(PathFromUtf8(path).parent_path());
    std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc) << text;
}

// Every path below the folder, relative, "/" between parts, folders with a
// "/" at the end, sorted.
inline std::vector<std::string> ListTree(const std::string& folder) {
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
inline std::string ProgramFolder() {
    wchar_t self[4 * MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, 4 * MAX_PATH);
    return Utf8FromPath(fs::path(std::wstring(self, n)).parent_path()) + "/";
}

// The archives the fixture wrote (ZEL_WINE_ZIPS, relative to the test's
// working folder).
inline std::string Fixture(const std::string& name) {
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

inline const std::string kHelperName = "zel_win_helper.exe";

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

}  // namespace zel_test_win
