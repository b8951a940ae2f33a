#pragma once
// An open zip archive (minizip) and the safe extraction of all its entries.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/core/InstallFiles.h"

class CZipArchive {
public:
    // Opens the archive; IsOpen() tells whether that worked.
    explicit CZipArchive(const std::string& path);
    ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    bool IsOpen() const { return m_zip != nullptr; }

    // Extracts every entry below the target folder, in archive order; a later
    // entry of the same path replaces an earlier one, and missing folders of an
    // entry's path are created. Each file is written to a temporary file beside
    // its target and renamed over it only once the whole archive has been read
    // and checked, so an old file is never left half-written, and Unix
    // permission bits stored in the archive are kept.
    //
    // True only when the archive is open and every entry was written. An entry
    // whose name is absolute or holds "..", one named like the temporary
    // files (kExtractTempPrefix), one that would land outside the
    // target folder, a link or other special entry, an encrypted entry or an
    // entry that does not inflate to its recorded size and checksum fails the
    // whole archive: then no file is replaced, the folders this extraction
    // created are removed again, and GetLastError() says why.
    //
    // A target that another program holds open is waited for as the retry
    // says (SetLockedFileRetry); one still held after that fails the archive,
    // with the files put in place before it kept new and those after it old.
    bool ExtractAll(const std::string& targetFolder);

    void SetLockedFileRetry(CLockedFileRetry retry) { m_lockedRetry = std::move(retry); }

    const std::string& GetLastError() const { return m_error; }
    // The last extraction failed because the disk is full.
    bool IsDiskFull() const { return m_diskFull; }

private:
    struct Entry;
    bool ReadEntries(std::vector<Entry>& entries);
    // Inflates the entry into the open file; true when it is whole, its size
    // and checksum as recorded.
    bool InflateEntry(const Entry& e, CNewFile& file, std::vector<char>& buffer);
    // Writes the entry into a new temporary file in the folder, beside its
    // target; temp names the file once it is whole (on failure nothing is
    // left).
    bool ExtractToTemp(const Entry& e, const std::string& folder, const std::string& target,
                       std::string& temp, std::vector<char>& buffer);
    bool Fail(std::string message);

    void* m_zip = nullptr;  // unzFile
    std::string m_path;
    std::string m_error;
    bool m_diskFull = false;
    CLockedFileRetry m_lockedRetry;
};

// True when the name written with "/" or "\" stays below the folder it is
// combined with: not absolute, no drive letter, no ".." part, and every part
// a plain name here (IsPlainNamePart).
bool IsSafeRelativePath(std::string_view name);

// The prefix of the temporary files that extraction writes beside their targets.
inline constexpr std::string_view kExtractTempPrefix = ".zel-part-";
