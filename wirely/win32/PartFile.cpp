/*
 * Implements the same part-file interface over a Win32 file handle. It also keeps the file's
 * folder, because free space is looked up by path rather than by handle. Truncate and Close keep
 * the same rules as the POSIX version. MovePartInPlace replaces any existing target and, because
 * of MOVEFILE_WRITE_THROUGH, returns only after the move has been flushed to disk.
 */
#include "wirely/PartFile.h"

#include <windows.h>

namespace {

class CWin32PartFile final : public CPartFile {
public:
    CWin32PartFile(HANDLE file, std::filesystem::path folder)
        : m_file(file), m_folder(std::move(folder)) {}
    ~CWin32PartFile() override { Close(); }
    bool Write(const char* data, std::size_t size) override {
        while (size > 0) {
            // WriteFile takes a DWORD count, so each call writes at most 1 GiB; a 3 GiB buffer
            // takes three calls.
            const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD written = 0;
            // A reported success that wrote nothing counts as failure, which keeps the loop from
            // spinning forever.
            if (!::WriteFile(m_file, data, chunk, &written, nullptr) || written == 0) {
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }
    bool Truncate() override {
        LARGE_INTEGER start{};
        // SetEndOfFile cuts the file at the current position, so seeking to the start first makes
        // the length zero.
        return ::SetFilePointerEx(m_file, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(m_file);
    }
    std::uint64_t FreeBytes() const override {
        ULARGE_INTEGER available{};
        // available is the number of bytes free to the calling user.
        if (!::GetDiskFreeSpaceExW(m_folder.c_str(), &available, nullptr, nullptr)) {
            return UINT64_MAX;
        }
        return available.QuadPart;
    }
    bool Close() override {
        HANDLE file = m_file;
        m_file = INVALID_HANDLE_VALUE;
        return file == INVALID_HANDLE_VALUE || ::CloseHandle(file);
    }

private:
    HANDLE m_file;
    std::filesystem::path m_folder;
};

}  // namespace

std::unique_ptr<CPartFile> CPartFile::Open(const std::filesystem::path& path, bool append) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER none{};
    // OPEN_ALWAYS starts at offset 0 and has no append mode, so appending needs an explicit seek
    // to the end.
    if (append && !::SetFilePointerEx(file, none, nullptr, FILE_END)) {
        ::CloseHandle(file);
        return nullptr;
    }
    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent, so the current directory is used for the space query.
    if (folder.empty()) {
        folder = L".";
    }
    return std::make_unique<CWin32PartFile>(file, std::move(folder));
}

bool MovePartInPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
