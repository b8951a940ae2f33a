/*
 * Thin POSIX wrappers that report success as a bool, a descriptor, a byte count or an errno value
 * instead of throwing. OpenFd and MakeUniqueFile add O_CLOEXEC so their descriptors do not pass
 * into programs started by exec. PrivateFolder accepts only a real directory owned by this user
 * and strips group and other access from it.
 */
#include "plinth/core/FileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

int OpenFd(const std::string& path, int flags, int mode) {
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int MakeUniqueFile(std::string& pattern) {
    // The pattern must end in "XXXXXX", which mkostemp replaces in place, so afterwards the
    // caller's string holds the created name.
    return ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
}

long long ReadFdAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    ssize_t got;
    // Retries only when a signal interrupted the read; other errors give -1 with errno set, and
    // end of file gives fewer bytes or 0.
    while ((got = ::pread(fd, data, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    return got;
}

bool SyncFd(int fd) {
    return ::fsync(fd) == 0;
}

std::uint64_t FreeBytesOfFd(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) {
        return UINT64_MAX;
    }
    // Blocks free to unprivileged users times the fragment size; on failure the caller gets
    // UINT64_MAX instead of 0.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool IsDiskFullError(int err) {
    return err == ENOSPC || err == EDQUOT;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
    // A file that is already gone counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool MakeFileWritable(const std::string& path) {
    return ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0;
}

std::string PrivateFolder(const std::string& folder, bool create, bool* vanished) {
    if (vanished) {
        *vanished = false;
    }
    // An existing entry passes here and is checked below.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link fails the directory test.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (vanished) {
            *vanished = errno == ENOENT;
        }
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return {};
    }
    // Our own folder, opened up by someone (an unzip, a umask): closed again.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return {};
    }
    return folder;
}

std::string CurrentUserTag() {
    return std::to_string(::getuid());
}

long CurrentProcessId() {
    return static_cast<long>(::getpid());
}

bool ProcessIsRunning(long pid) {
    // Signal 0 only probes the process; EPERM means it exists under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int FileAccessError(const std::string& path, bool write) {
    // 0 when access is allowed, otherwise the errno that access reported.
    return ::access(path.c_str(), write ? R_OK | W_OK : R_OK) == 0 ? 0 : errno;
}

bool FolderWritable(const std::string& folder, int* err) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) {
        return true;
    }
    if (err) {
        *err = errno;
    }
    return false;
}

std::uint64_t FreeBytesInFolder(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool MakeFolder(const std::string& folder, int mode) {
    return ::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool SetFdMode(int fd, int mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool ExchangePaths(const std::string& a, const std::string& b) {
    // Swaps the two names atomically; both must exist.
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}
