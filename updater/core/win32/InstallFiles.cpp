/*
 * Windows versions of the same file operations, working on UTF-16 paths made by WidePath. LookAt
 * and ResolvedPath inspect paths: reparse points count as neither file nor folder, and the final
 * path is normalized. IsPlainNamePart rejects names that Windows would alter or open as devices.
 * CWin32NewFile is a temporary file created exclusively under a random name. ReplaceWithFile moves
 * it over its target, retrying while another program holds the target, and OpenZipArchive gives
 * minizip file functions that take wide paths.
 */
#include "updater/core/InstallFiles.h"

#include "plinth/core/win32/Wide.h"  // first: it includes windows.h as the seams want it

#include <minizip/unzip.h>
// After unzip.h, whose ioapi.h declares what iowin32.h uses.
#include <minizip/iowin32.h>

#include <cstdio>
#include <thread>

#include "plinth/core/Text.h"

using plinth_win32::CHandle;
using plinth_win32::Narrow;
using plinth_win32::Utf8Path;
using plinth_win32::Widen;
using plinth_win32::WidePath;

namespace {

// Carries only the numeric code.
std::string ErrorText(DWORD code) {
    return "Windows error " + std::to_string(code);
}

bool IsDiskFullError(DWORD err) {
    return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
}

// The target is open in another program (or is a program that still runs).
bool IsLockedError(DWORD err) {
    // Access denied counts here too, so such a target is retried until the tries run out instead
    // of failing at once.
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
           err == ERROR_ACCESS_DENIED || err == ERROR_USER_MAPPED_FILE;
}

class CWin32NewFile final : public CNewFile {
public:
    CWin32NewFile(std::string path, HANDLE h) : CNewFile(std::move(path)), m_file(h) {}
    // The handle is closed before the delete, because the file was opened with no sharing and
    // could not be deleted while still open.
    ~CWin32NewFile() override {
        m_file.Reset();
        if (!Kept()) {
            ::DeleteFileW(WidePath(Path()).c_str());
        }
    }
    bool Write(const char* data, std::size_t size, bool& diskFull) override {
        while (size > 0) {
            // WriteFile takes a DWORD length, so large writes go in pieces of at most 1 GiB (1 <<
            // 30 bytes).
            const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!::WriteFile(m_file.Get(), data, chunk, &written, nullptr) || written == 0) {
                diskFull = diskFull || IsDiskFullError(::GetLastError());
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }
    // Files here carry no Unix permissions; a new file is a plain, writable one.
    bool SetPermissions(std::uint32_t) override { return true; }
    bool Flush() override { return ::FlushFileBuffers(m_file.Get()) != 0; }
    bool Close(bool& diskFull) override {
        // Released before closing, so the destructor does not close the handle again.
        HANDLE h = m_file.Release();
        if (h != nullptr && !::CloseHandle(h)) {
            diskFull = diskFull || IsDiskFullError(::GetLastError());
            return false;
        }
        return true;
    }

private:
    CHandle m_file;
};

// A name that is hard to guess and differs between tries.
std::string RandomPart(unsigned attempt) {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    // Mixes the performance counter, the process id and the attempt number, so each retry and each
    // process gets a different name.
    unsigned long long x = static_cast<unsigned long long>(counter.QuadPart) ^
                           (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                           (attempt * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", x);
    // Keeps the first 12 of the 16 hex digits.
    return std::string(text, 12);
}

}  // namespace

CPathInfo LookAt(const std::string& path) {
    CPathInfo info;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
        return info;
    }
    // A link or junction is neither a plain file nor a folder of its own.
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.exists = true;
    info.folder = folder && !link;
    info.file = !folder && !link;
    // Only the read-only attribute is mapped: 0444 when it is set, otherwise 0644.
    info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
    return info;
}

std::string ResolvedPath(const std::string& path) {
    // No access rights are requested, and backup semantics lets folders open; the full sharing
    // mode keeps the handle from blocking other programs.
    CHandle h(::CreateFileW(WidePath(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) {
        return {};
    }
    // When the buffer is too small, n is the size needed including the terminator, and the call is
    // repeated with a larger buffer. On success n excludes the terminator, so n is less than the
    // size.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.assign(n + 1, L'\0');
    }
    std::wstring_view final(buffer);
    // A network path loses its "\\?\UNC\" prefix and gets a leading "//" instead.
    if (final.starts_with(L"\\\\?\\UNC\\")) {
        return "//" + Utf8Path(final.substr(8));
    }
    if (final.starts_with(L"\\\\?\\")) {
        final.remove_prefix(4);
    }
    return Utf8Path(final);
}

bool IsPlainNamePart(std::string_view part) {
    // Characters no file name may hold (":" would name a stream of a file).
    for (char c : part) {
        // Control characters below 0x20 are rejected too.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // The system drops a trailing dot or blank: "a." would be "a".
    if (part.ends_with('.') || part.ends_with(' ')) {
        return false;
    }
    // Device names, with or without an extension.
    const std::string_view stem = part.substr(0, part.find('.'));
    // The stem is trimmed of blanks, so "CON .txt" is also caught.
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsNoCase(Trim(stem, " "), device)) {
            return false;
        }
    }
    // Catches COM0 through COM9 and LPT0 through LPT9, with or without an extension.
    if (stem.size() == 4 &&
        (EqualsNoCase(stem.substr(0, 3), "COM") || EqualsNoCase(stem.substr(0, 3), "LPT")) &&
        stem[3] >= '0' && stem[3] <= '9') {
        return false;
    }
    return true;
}

EMakeFolder MakeExtractFolder(const std::string& path) {
    if (::CreateDirectoryW(WidePath(path).c_str(), nullptr)) {
        return EMakeFolder::Created;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        return EMakeFolder::Existed;
    }
    return IsDiskFullError(err) ? EMakeFolder::DiskFull : EMakeFolder::Failed;
}

void RemoveEmptyFolder(const std::string& path) {
    ::RemoveDirectoryW(WidePath(path).c_str());
}

bool RemoveExtractedFile(const std::string& path) {
    if (::DeleteFileW(WidePath(path).c_str())) {
        return true;
    }
    const DWORD err = ::GetLastError();
    // A file or folder that is already gone counts as removed.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

std::unique_ptr<CNewFile> CNewFile::Create(const std::string& folder, std::string_view prefix,
                                           bool& diskFull, std::string& error) {
    // CREATE_NEW fails on an existing name, so a collision moves on to the next random name; any
    // other error ends the search at once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + std::string(prefix) + RandomPart(attempt);
        // No sharing is allowed, so nothing else can open the file while it is being written.
        HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            return std::make_unique<CWin32NewFile>(std::move(path), h);
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            diskFull = IsDiskFullError(err);
            error = ErrorText(err);
            return nullptr;
        }
    }
    error = "no free temporary name";
    return nullptr;
}

std::string ReplaceWithFile(const std::string& temp, const std::string& target,
                            const CLockedFileRetry& retry) {
    const std::wstring from = WidePath(temp);
    const std::wstring to = WidePath(target);
    // With tries set to 3, the move is attempted three times with two pauses; onLocked is told the
    // count after each locked failure.
    for (int tried = 1;; ++tried) {
        // A read-only, hidden or system file is made a plain one first, as
        // it would otherwise refuse to be replaced.
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        // Folders are left alone here; a directory target fails in the move below.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (attributes &
             (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
            ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_ARCHIVE);
        }
        // WRITE_THROUGH makes the call return only once the move has reached the disk.
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD err = ::GetLastError();
        if (!IsLockedError(err)) {
            return "cannot replace " + target + ": " + ErrorText(err);
        }
        if (retry.onLocked) {
            retry.onLocked(tried);
        }
        if (tried >= retry.tries) {
            return "cannot replace " + target + ": another program holds it open (" +
                   ErrorText(err) + ", " + std::to_string(tried) + " tries)";
        }
        std::this_thread::sleep_for(retry.pause);
    }
}

// minizip's file functions for wide paths: the "file name" it is given is
// UTF-16, so that a path outside the ANSI code page opens.
void* OpenZipArchive(const std::string& path) {
    zlib_filefunc64_def functions{};
    // Fills the function table with the wide-character versions, so the path passed to unzOpen2_64
    // is read as UTF-16.
    fill_win32_filefunc64W(&functions);
    const std::wstring wide = WidePath(path);
    return unzOpen2_64(wide.c_str(), &functions);
}
