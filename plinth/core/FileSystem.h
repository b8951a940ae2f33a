#pragma once
// The file system as the cores use it, the same on every platform: paths are
// UTF-8 text with "/" (Windows also takes "\"), and each operation below is
// the one place where a path meets the system (on Windows as UTF-16, so that
// Chinese folder and file names work).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// A std::filesystem path of UTF-8 text, and back; the platform's own narrow
// encoding plays no part.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Opens a file as open(2) does (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT,
// O_TRUNC, O_EXCL, O_APPEND); the descriptor is binary and not inherited by
// programs this process starts. -1 with errno set on failure.
int OpenFd(const std::string& path, int flags, int mode = 0600);

// Makes a new file, mode 0600, from a pattern ending in "XXXXXX" (replaced in
// place by the name taken). The open descriptor, or -1 with errno set.
int MakeUniqueFile(std::string& pattern);

// Reads up to size bytes at the offset without moving the file position; the
// count read, or -1.
long long ReadFdAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// Writes what the file holds through to the disk; false on failure.
bool SyncFd(int fd);

// The disk space free for this user on the disk holding the open file;
// UINT64_MAX when it cannot be told.
std::uint64_t FreeBytesOfFd(int fd);

// Whether a failed write's errno means the disk (or the user's quota) is full.
bool IsDiskFullError(int err);

// Puts the file at `from` in place of `to` in one step (the target holds
// either its old or its new content); false with errno set on failure.
bool ReplaceFileWith(const std::string& from, const std::string& to);

// Removes a file (not a folder); true when it is gone or was never there.
bool RemoveFile(const std::string& path);

// Clears whatever keeps the file from being written or removed by its owner
// (mode 0600 on Linux, the read-only attribute on Windows).
bool MakeFileWritable(const std::string& path);

// A folder only this user may enter, made when `create` and missing; the
// folder's path, or empty when the name is taken by something else. When the
// folder vanished while being checked, *vanished is set so that the caller
// may try again.
std::string PrivateFolder(const std::string& folder, bool create, bool* vanished = nullptr);

// A short text naming the user this process runs as (the user id on Linux,
// the account name on Windows), for names of per-user files in shared folders.
std::string CurrentUserTag();

// This process's id, and whether a process of the id is running.
long CurrentProcessId();
bool ProcessIsRunning(long pid);

// Whether this process may read (and, with `write`, write) the file: 0, or
// the errno that tells why not (ENOENT, EACCES, EROFS, ...).
int FileAccessError(const std::string& path, bool write);

// Whether this process may make files in the folder (and it exists); when
// not, *err (if given) receives the errno that tells why.
bool FolderWritable(const std::string& folder, int* err = nullptr);

// The disk space free for this user on the disk of the folder; UINT64_MAX
// when it cannot be told.
std::uint64_t FreeBytesInFolder(const std::string& folder);

// Makes a folder (its parent must exist); false when it could not be made,
// an existing folder included.
bool MakeFolder(const std::string& folder, int mode = 0755);

// Gives an open file the mode (Linux); Windows has no modes, and it is true
// there.
bool SetFdMode(int fd, int mode);

// fopen for a UTF-8 path (_wfopen on Windows).
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

// Exchanges two paths in one step (each then names what the other did), so
// that a reader sees the one or the other, never a mix; false where the file
// system (or Windows) cannot, and nothing has changed then.
bool ExchangePaths(const std::string& a, const std::string& b);
