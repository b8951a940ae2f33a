#pragma once
// Helpers of the Updater tests: files, real processes and archives made by
// real zip writers.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Manifests.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace zel_test {

namespace fs = std::filesystem;

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    WriteFile(fs::path(path), text, static_cast<fs::perms>(mode));
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Starts a program (searched in PATH) in the folder; returns its pid.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end; its exit code.
inline int Run(const std::vector<std::string>& args, const std::string& cwd = {}) {
    pid_t pid = Spawn(args, cwd);
    return pid < 0 ? -1 : WaitExit(pid);
}

// Polls the condition until it holds or the time is up (not a timing
// assertion: the limit only keeps a broken run from hanging).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file to put into an archive made by Python's zipfile.
struct ZipEntry {
    std::string kind;  // file, stored, dir, link
    std::string name;
    std::string mode;  // octal, or "-" for no Unix attributes
    std::string data;
};

// Writes the archive with Python's zipfile; true on success.
inline bool MakePythonZip(const std::string& out, const std::vector<ZipEntry>& entries) {
    std::vector<std::string> args{ZEL_PYTHON3, ZEL_MAKE_ZIP_PY, out};
    for (const ZipEntry& e : entries) {
        args.insert(args.end(), {e.kind, e.name, e.mode, e.data});
    }
    return Run(args) == 0;
}

// Writes the archive with Info-ZIP's zip, run in the folder with the
// arguments given (quiet, recursive, links stored as links).
inline bool MakeInfoZip(const std::string& out, const std::string& cwd,
                        const std::vector<std::string>& names) {
    std::vector<std::string> args{"zip", "-q", "-r", "-y", out};
    args.insert(args.end(), names.begin(), names.end());
    return Run(args, cwd) == 0;
}

// Every path below the folder, relative, sorted.
inline std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.push_back(e.path().lexically_relative(folder).string() +
                        (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zel_test
