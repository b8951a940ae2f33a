/*
 * Windows versions of the updater's process and file helpers. IsProgramRunning looks through a
 * snapshot of the running processes for an executable name. RemoveFolderContents empties a folder
 * depth first. CopyFileReplacing streams a file into a temporary file beside the target, then lets
 * that temporary file replace the target. RemoveLeftoverTempFiles deletes such temporary files
 * under a folder by their name prefix. Callers pass UTF-8 paths with "/" separators, and each call
 * converts them to the wide native form before it reaches the system.
 */
#include "updater/core/Process.h"

// windows.h (through Wide.h) comes before the Toolhelp header, which relies
// on its types.
#include "plinth/core/win32/Wide.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <filesystem>
#include <vector>

#include "updater/core/ZipArchive.h"

using plinth_win32::CHandle;
using plinth_win32::Narrow;
using plinth_win32::Utf8Path;
using plinth_win32::Widen;
using plinth_win32::WidePath;

namespace {

// Going through the wide form keeps non-ASCII UTF-8 names intact, since a narrow string given to
// std::filesystem::path on Windows is read in the ANSI code page.
std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(WidePath(path));
}

// Case-insensitive as the file system compares names (not only ASCII).
bool SameFileName(std::wstring_view a, std::wstring_view b) {
    // The lengths are passed explicitly, so neither view needs a terminating null; TRUE asks for a
    // case-insensitive comparison.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsProgramRunning(std::string_view name) {
    // If the snapshot cannot be taken, the program counts as not running.
    CHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) {
        return false;
    }
    const std::wstring wanted = Widen(name);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        // The snapshot names the executable file; some systems give its path.
        std::wstring_view exe(entry.szExeFile);
        // Keeps only the file name, e.g. "C:\Apps\Client.exe" becomes "Client.exe"; a bare name is
        // left as it is.
        const std::size_t slash = exe.find_last_of(L"\\/");
        if (slash != std::wstring_view::npos) {
            exe.remove_prefix(slash + 1);
        }
        if (SameFileName(exe, wanted)) {
            return true;
        }
    }
    return false;
}

void RemoveFolderContents(std::string folder) {
    // A missing trailing slash is added, e.g. "C:/tmp" becomes "C:/tmp/", so that names can be
    // appended directly.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    WIN32_FIND_DATAW found{};
    // All entries are listed first and deleted only after the search handle is closed, so nothing
    // is removed while the search is still enumerating.
    std::vector<std::pair<std::wstring, DWORD>> children;
    {
        HANDLE search = ::FindFirstFileW((WidePath(folder) + L"*").c_str(), &found);
        // A folder that is missing or unreadable is left alone.
        if (search == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            const std::wstring_view name(found.cFileName);
            // Skipping "." and ".." keeps the recursion from climbing out of the folder.
            if (name != L"." && name != L"..") {
                children.emplace_back(found.cFileName, found.dwFileAttributes);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    for (const auto& [name, attributes] : children) {
        const std::string path = folder + Narrow(name);
        const std::wstring wide = WidePath(path);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A junction or link to a folder goes itself; what it leads to stays.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                // The subfolder is emptied first because RemoveDirectoryW removes only empty
                // directories.
                RemoveFolderContents(path + "/");
            }
            // On failure the attributes are cleared (for example read-only) and removal is tried
            // once more; a second failure is ignored.
            if (!::RemoveDirectoryW(wide.c_str())) {
                ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::RemoveDirectoryW(wide.c_str());
            }
        } else if (!::DeleteFileW(wide.c_str())) {
            ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_ARCHIVE);
            ::DeleteFileW(wide.c_str());
        }
    }
}

bool CopyFileReplacing(const std::string& source, const std::string& target,
                       const CLockedFileRetry& retry) {
    CHandle in(::CreateFileW(WidePath(source).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.Valid()) {
        return false;
    }
    // The temporary file goes in the target's folder, e.g. "a/b/c.txt" gives "a/b"; a target
    // without a slash uses ".".
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    bool diskFull = false;
    std::string why;
    std::unique_ptr<CNewFile> out = CNewFile::Create(folder, kExtractTempPrefix, diskFull, why);
    if (out == nullptr) {
        return false;
    }
    // The file is copied in 64 KiB chunks.
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            return false;
        }
        // A successful read of zero bytes marks the end of the source.
        if (n == 0) {
            break;
        }
        if (!out->Write(buffer.data(), n, diskFull)) {
            return false;
        }
    }
    in.Reset();
    // The data is flushed and the file closed before it replaces the target.
    if (!out->Flush() || !out->Close(diskFull)) {
        return false;
    }
    // ReplaceWithFile returns empty text on success and a reason otherwise; retry governs how a
    // locked target is handled.
    if (!ReplaceWithFile(out->Path(), target, retry).empty()) {
        return false;
    }
    out->Keep();  // it is the target now
    return true;
}

// The error_code overloads never throw; the first iteration error ends the walk early.
void RemoveLeftoverTempFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::wstring prefix = Widen(kExtractTempPrefix);
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (auto it = fs::recursive_directory_iterator(
             FsPath(folder), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Only regular files that are not symlinks, whose names start with the extraction prefix,
        // are chosen; names are compared in wide form.
        if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
            it->path().filename().wstring().starts_with(prefix)) {
            // Paths are gathered first and removed after the walk, so the tree is not changed
            // while it is being iterated.
            leftovers.push_back(it->path());
        }
    }
    for (const auto& path : leftovers) {
        // Failures are ignored: ec is overwritten by each call.
        fs::remove(path, ec);
    }
}

// Any file can be started here: nothing to give.
bool MakeRunnable(const std::string&) {
    return true;
}
