/*
 * Windows versions of the file helpers. Paths come in as UTF-8 with "/" and become wide paths with
 * "\" at each call. Descriptors come from the C runtime and are mapped to kernel handles where
 * only the Win32 API can answer. Win32 failures are turned into errno values by
 * SetErrnoFromLastError, so callers test errno the same way as elsewhere. Folder and descriptor
 * modes are ignored, and ExchangePaths reports false for every pair.
 */
#include "plinth/core/FileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "plinth/core/win32/Wide.h"

using plinth_win32::CHandle;
using plinth_win32::Narrow;
using plinth_win32::WidePath;

int OpenFd(const std::string& path, int flags, int mode) {
    // Only the owner-write bit of a POSIX mode counts: 0600 gives a read-write file and 0400 a
    // read-only one. Binary mode stops newline translation, and no-inherit keeps the descriptor
    // out of child processes.
    const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return ::_wopen(WidePath(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, pmode);
}

int MakeUniqueFile(std::string& pattern) {
    constexpr std::string_view kX = "XXXXXX";
    // The pattern must end in six X's: "data.XXXXXX" qualifies, while "data" gives EINVAL.
    if (pattern.size() < kX.size() ||
        pattern.compare(pattern.size() - kX.size(), kX.size(), kX) != 0) {
        errno = EINVAL;
        return -1;
    }
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The upper bound leaves out the array's terminating NUL, so each of the six places gets one
    // of the 36 letters and digits.
    std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (size_t i = pattern.size() - kX.size(); i < pattern.size(); ++i) {
            pattern[i] = kChars[pick(random)];
        }
        // O_EXCL makes creation fail with EEXIST when the name is taken, and that is the only
        // error that leads to another try. The pattern keeps the name that was used, so the caller
        // learns it.
        const int fd = OpenFd(pattern, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

long long ReadFdAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    // The 64-bit offset is split in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile at an offset moves the file position; it is put back.
    const long long before = ::_lseeki64(fd, 0, SEEK_CUR);
    const BOOL ok = ::ReadFile(h, data, static_cast<DWORD>(size), &got, &at);
    ::_lseeki64(fd, before, SEEK_SET);
    if (!ok) {
        // Reading at or past the end counts as 0 bytes read, as read() does; any other failure
        // gives -1.
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

bool SyncFd(int fd) {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != 0;
}

std::uint64_t FreeBytesOfFd(int fd) {
    wchar_t path[MAX_PATH + 1] = {};
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const DWORD n = ::GetFinalPathNameByHandleW(h, path, MAX_PATH, FILE_NAME_NORMALIZED);
    // A return above the buffer's size is the size needed, so a path longer than MAX_PATH is
    // treated as a failure; every failure returns UINT64_MAX, not 0.
    if (n == 0 || n > MAX_PATH) {
        return UINT64_MAX;
    }
    // The disk of the file: its folder will do for GetDiskFreeSpaceExW.
    std::wstring folder(path, n);
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos) {
        // The trailing backslash is kept: "\\?\C:\data\f.bin" becomes "\\?\C:\data\".
        folder.resize(slash + 1);
    }
    ULARGE_INTEGER free_to_caller{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, nullptr, nullptr)) {
        return UINT64_MAX;
    }
    return free_to_caller.QuadPart;
}

bool IsDiskFullError(int err) {
    return err == ENOSPC;
}

namespace {
// errno for the last Windows error of a file operation.
void SetErrnoFromLastError() {
    // Errors with no case of their own become EIO.
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        default:
            errno = EIO;
    }
}
}  // namespace

bool ReplaceFileWith(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    SetErrnoFromLastError();
    return false;
}

bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(WidePath(path).c_str())) {
        return true;
    }
    const DWORD err = ::GetLastError();
    // A file that is already gone counts as removed, so removing the same file twice succeeds.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
        return true;
    }
    SetErrnoFromLastError();
    return false;
}

bool MakeFileWritable(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // Only the read-only flag is cleared; every other attribute is written back unchanged.
    return ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

std::string PrivateFolder(const std::string& folder, bool create, bool* vanished) {
    // The folder lies in the user's own temporary folder, which other users
    // cannot enter: no rights of its own are needed.
    if (vanished) {
        *vanished = false;
    }
    const std::wstring wide = WidePath(folder);
    // A folder that already exists is accepted, so create may be passed on every call.
    if (create && !::CreateDirectoryW(wide.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (vanished) {
            const DWORD err = ::GetLastError();
            *vanished = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        }
        return {};
    }
    // A file, or a link or junction standing in for the folder, is refused.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return {};
    }
    return folder;
}

std::string CurrentUserTag() {
    wchar_t name[257] = {};
    DWORD size = 257;
    // On success, size counts the characters including the terminating NUL, which size - 1 drops.
    // Without a name, the tag is "user".
    if (!::GetUserNameW(name, &size) || size == 0) {
        return "user";
    }
    return Narrow(std::wstring_view(name, size - 1));
}

long CurrentProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

bool ProcessIsRunning(long pid) {
    CHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.Valid()) {
        // A process of another user cannot be opened but lives.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    return ::GetExitCodeProcess(process.Get(), &code) && code == STILL_ACTIVE;
}

int FileAccessError(const std::string& path, bool write) {
    // Opening the file asks the system the way a later open will.
    plinth_win32::CHandle file(
        ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Backup semantics let folders be opened as well; success gives 0.
    if (file.Valid()) {
        return 0;
    }
    SetErrnoFromLastError();
    // The errno value is both set and returned, e.g. ENOENT for a missing path.
    return errno;
}

bool FolderWritable(const std::string& folder, int* err) {
    // Windows answers only by trying: a probe file that goes when closed.
    std::string probe = folder + (folder.ends_with('/') ? "" : "/") + ".zel-probe-XXXXXX";
    // MakeUniqueFile fills in the X's and creates the file exclusively, so an existing file is
    // never touched; probe then holds the name that gets removed.
    const int fd = MakeUniqueFile(probe);
    if (fd < 0) {
        if (err) {
            *err = errno;
        }
        return false;
    }
    ::_close(fd);
    RemoveFile(probe);
    return true;
}

std::uint64_t FreeBytesInFolder(const std::string& folder) {
    ULARGE_INTEGER free_to_caller{};
    if (!::GetDiskFreeSpaceExW(WidePath(folder).c_str(), &free_to_caller, nullptr, nullptr)) {
        return UINT64_MAX;
    }
    return free_to_caller.QuadPart;
}

bool MakeFolder(const std::string& folder, int /*mode*/) {
    // Fails when the folder already exists.
    return ::CreateDirectoryW(WidePath(folder).c_str(), nullptr) != 0;
}

bool SetFdMode(int /*fd*/, int /*mode*/) {
    return true;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
    return ::_wfopen(WidePath(path).c_str(), plinth_win32::Widen(mode).c_str());
}

bool ExchangePaths(const std::string& /*a*/, const std::string& /*b*/) {
    return false;
}
