/*
 * POSIX process and folder helpers for the updater. IsProgramRunning scans /proc for a live
 * process whose executable, or whose script argument when it runs under an interpreter, has the
 * wanted base name in any case. RemoveFolderContents empties a folder recursively, adding owner
 * permissions where they block removal. MakeRunnable adds execute bits that mirror the read bits.
 * CopyFileReplacing copies through a file beside the target that is committed only when whole, and
 * RemoveLeftoverTempFiles deletes the extraction's temporary files left behind.
 */
#include "updater/core/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "plinth/core/Files.h"
#include "plinth/core/Spawn.h"
#include "plinth/core/Text.h"
#include "updater/core/ZipArchive.h"

namespace {

// A missing or unreadable file yields an empty string.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/usr/bin/python3" gives "python3"; a path without "/" is returned whole.
std::string BaseName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The state letter of /proc/<pid>/stat (after the parenthesised command name).
char ProcessState(const std::string& procDir) {
    // The last ')' is used because the command name may itself hold ')' or spaces. For "12 (a) b)
    // S 1", the state is 'S'.
    const std::string stat = ReadSmallFile(procDir + "/stat");
    std::size_t close = stat.rfind(')');
    // '?' when the process has vanished and stat reads empty, or when the text is too short to
    // hold a state.
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return '?';
    }
    return stat[close + 2];
}

}  // namespace

bool IsProgramRunning(std::string_view name) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const std::string wanted(name);
    bool found = false;
    while (dirent* d = ::readdir(proc)) {
        // Only numeric entries in /proc are processes.
        if (d->d_name[0] < '0' || d->d_name[0] > '9') {
            continue;
        }
        const std::string dir = std::string("/proc/") + d->d_name;
        const char state = ProcessState(dir);
        if (state == '?' || state == 'Z' || state == 'X') {
            continue;  // gone, or ended and waiting to be reaped
        }
        char buf[4096];
        // readlink does not terminate the buffer, so its length n is used. It fails for processes
        // the caller may not inspect, and then only the script check below applies.
        ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof(buf) - 1);
        if (n > 0) {
            std::string exe(buf, static_cast<std::size_t>(n));
            constexpr std::string_view kDeleted = " (deleted)";
            // The kernel appends " (deleted)" once the executable has been replaced or removed,
            // which is what an update's rename does; stripping it lets the old running program
            // still match.
            if (exe.ends_with(kDeleted)) {
                exe.resize(exe.size() - kDeleted.size());
            }
            if (EqualsNoCase(BaseName(exe), wanted)) {
                found = true;
                break;
            }
        }
        // A script runs as its interpreter: then its first or second argument
        // names the script, and the command name is the script's (cut at 15 bytes).
        std::string comm = ReadSmallFile(dir + "/comm");
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        // The command name is cut to 15 bytes, so it is compared with the first 15 bytes of the
        // wanted name; "update-helper.sh" is matched as "update-helper.s".
        if (comm.empty() || !EqualsNoCase(comm, std::string_view(wanted).substr(0, 15))) {
            continue;
        }
        const std::string cmdline = ReadSmallFile(dir + "/cmdline");
        std::size_t start = 0;
        // Arguments 0 and 1 cover a script started directly, such as "/path/run.sh", and one
        // started as "sh run.sh".
        for (int arg = 0; arg < 2 && start < cmdline.size(); ++arg) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) {
                end = cmdline.size();
            }
            if (EqualsNoCase(BaseName(std::string_view(cmdline).substr(start, end - start)),
                             wanted)) {
                found = true;
                break;
            }
            // Moves past the separating zero byte.
            start = end + 1;
        }
        if (found) {
            break;
        }
    }
    ::closedir(proc);
    return found;
}

void RemoveFolderContents(std::string folder) {
    // Adds "/" when missing so that child names can be appended directly.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    // Children are collected first and removed after closedir, so removal does not disturb the
    // directory scan.
    std::vector<std::pair<std::string, bool>> children;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // lstat makes a link to a folder count as a file, so the link is unlinked instead of being
        // entered.
        const bool isDir = ::lstat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        children.emplace_back(name, isDir);
    }
    ::closedir(dir);

    for (const auto& [name, isDir] : children) {
        const std::string path = folder + name;
        if (isDir) {
            // A folder without write or search permission could not be emptied.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
                ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
            }
            // Recurses before rmdir; failures are ignored, and a folder that cannot be emptied
            // stays.
            RemoveFolderContents(path + "/");
            ::rmdir(path.c_str());
        } else if (::unlink(path.c_str()) != 0) {
            // When unlink fails, a regular file gets the owner write bit and one more unlink is
            // tried.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
            }
            ::unlink(path.c_str());
        }
    }
}

bool MakeRunnable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return true;  // nothing there: starting it fails and says so
    }
    // Anything that is not a regular file, or that already has any execute bit, is left unchanged.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
        return true;
    }
    const mode_t mode = st.st_mode & 07777;
    // Each read bit gives the execute bit of the same class: 0644 becomes 0755, and 0600 becomes
    // 0700.
    return ::chmod(path.c_str(), mode | ((mode & 0444) >> 2)) == 0;
}

// A rename replaces a file that is open or running: there is nothing to retry.
bool CopyFileReplacing(const std::string& source, const std::string& target,
                       const CLockedFileRetry&) {
    CFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        return false;
    }
    CFileBeside out(target, kExtractTempPrefix);
    if (!out.Made()) {
        return false;
    }
    // Reads until end of file, retrying interrupted calls; a read that returns 0 ends the copy
    // successfully.
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.Get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t off = 0; off < n && ok;) {
            ssize_t w = ::write(out.Fd(), buf + off, static_cast<std::size_t>(n - off));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            ok = w > 0;
            off += w;
        }
        if (!ok) {
            break;
        }
    }
    in.Close();
    // The copy gets 0644 and is synced before Commit, so the target is replaced only by a complete
    // file on disk.
    ok = ok && ::fchmod(out.Fd(), 0644) == 0 && ::fsync(out.Fd()) == 0;
    return ok && out.Commit();
}

void RemoveLeftoverTempFiles(const std::string& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    // Unreadable subfolders are skipped, and any iteration error ends the scan through ec without
    // throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Matches only regular, non-link files with the temporary prefix; they are collected first
        // so that removal does not disturb the iteration.
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            it->path().filename().string().starts_with(kExtractTempPrefix)) {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& path : leftovers) {
        std::filesystem::remove(path, ec);
    }
}
