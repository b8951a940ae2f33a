/*
 * Extracts a zip archive in two phases. ReadEntries first walks the whole central directory and
 * rejects unsafe, reserved, link, special or encrypted entries before anything is written.
 * ExtractAll then builds each entry's folders through MakeFolders, which resolves every folder
 * again and checks that it stays below the resolved target. It writes each file into a temporary
 * file beside its target through ExtractToTemp and InflateEntry. Only when every entry is written
 * does PutInPlace rename the temporary files over their targets, in archive order; CCreatedFolders
 * undoes folder creation on any earlier failure.
 */
#include "updater/core/ZipArchive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "updater/core/InstallFiles.h"

namespace {

// The upper byte of an entry's version field names the host that made it; only for this host are
// the high 16 bits of the external attributes read as a Unix mode.
constexpr unsigned kHostUnix = 3;
// A bit in the low byte of the external attributes that marks a folder entry.
constexpr unsigned long kDosDirectory = 0x10;
// The file type in the Unix mode of an entry's external attributes.
constexpr std::uint32_t kUnixTypeMask = 0170000;
// Only these two types are accepted; any other non-zero type under kUnixTypeMask, such as a link
// or a device, fails the archive.
constexpr std::uint32_t kUnixFolder = 0040000;
constexpr std::uint32_t kUnixFile = 0100000;
// One buffer of this size is allocated per ExtractAll and reused for every entry.
constexpr std::size_t kBufferSize = 256 * 1024;

// Splits a name into its parts, "/" and "\" alike, dropping empty and "."
// parts. False for an unsafe name.
bool SplitName(std::string_view name, std::vector<std::string>& parts) {
    // Cleared first, so that parts holds only the pieces of this name.
    parts.clear();
    // A leading separator is rejected here because the split below drops the empty first part:
    // "/etc/x" would otherwise pass as the relative "etc/x".
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return false;
    }
    // A drive prefix such as "C:x" or "c:/x" is rejected. Only ASCII letters followed by ":" are
    // checked.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    std::string part;
    // Runs at each separator and once at the end. A ".." part fails the whole name, and empty or
    // "." parts are dropped. For example, "a/./b//c/" yields the parts a, b and c.
    auto flush = [&]() {
        if (part == "..") {
            return false;
        }
        // The platform decides which characters or names a part may not hold.
        if (!part.empty() && part != "." && !IsPlainNamePart(part)) {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush()) {
                return false;
            }
        } else {
            part += c;
        }
    }
    // Handles the text after the last separator; a trailing separator leaves it empty, so it is
    // dropped.
    return flush();
}

// Appends the first count parts to base with "/". For example, base "/opt/p", parts {a,b,c} and
// count 2 give "/opt/p/a/b"; count 0 gives base itself.
std::string Join(const std::string& base, const std::vector<std::string>& parts,
                 std::size_t count) {
    std::string path = base;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
    }
    return path;
}

// True for root itself or a path that continues root at a separator, so "/opt/pX" is not below
// "/opt/p". The root.back() test covers a root of "/". Root must not be empty.
bool IsBelow(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.starts_with(root) &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

// Pairs a finished temporary file with the path it will be renamed to.
struct TempFile {
    std::string temp;
    std::string target;
};

// Removal failures are ignored; these files carry the temporary prefix that
// RemoveLeftoverTempFiles looks for.
void RemoveTemps(const std::vector<TempFile>& temps) {
    for (const TempFile& t : temps) {
        RemoveExtractedFile(t.temp);
    }
}

// The folders an extraction created; removed again, deepest first, unless
// the extraction succeeded. A folder that holds anything stays.
class CCreatedFolders {
public:
    CCreatedFolders() = default;
    CCreatedFolders(const CCreatedFolders&) = delete;
    CCreatedFolders& operator=(const CCreatedFolders&) = delete;
    // Walks in reverse creation order so that a child folder goes before its parent.
    // RemoveEmptyFolder leaves any folder that still holds something.
    ~CCreatedFolders() {
        if (!m_keep) {
            for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
                RemoveEmptyFolder(*it);
            }
        }
    }
    void Add(std::string folder) { m_folders.push_back(std::move(folder)); }
    void Keep() { m_keep = true; }

private:
    std::vector<std::string> m_folders;
    bool m_keep = false;
};

}  // namespace

// Requires at least one part, so "", "." and "./" are rejected even though they split without
// error.
bool IsSafeRelativePath(std::string_view name) {
    std::vector<std::string> parts;
    return SplitName(name, parts) && !parts.empty();
}

// parts is the split name; pos lets InflateEntry jump back to the entry after the full listing has
// been read.
struct CZipArchive::Entry {
    std::string name;
    std::vector<std::string> parts;
    bool directory = false;
    bool hasMode = false;
    std::uint32_t mode = 0;
    unsigned long long size = 0;
    unz64_file_pos pos{};
};

// On failure m_zip stays null: IsOpen() is false and ExtractAll returns false with this message
// still in m_error.
CZipArchive::CZipArchive(const std::string& path) : m_path(path) {
    m_zip = OpenZipArchive(path);
    if (m_zip == nullptr) {
        m_error = "cannot open the archive " + path;
    }
}

CZipArchive::~CZipArchive() {
    if (m_zip != nullptr) {
        unzClose(m_zip);
    }
}

// Stores the reason and returns false, so callers can write "return Fail(...)".
bool CZipArchive::Fail(std::string message) {
    m_error = std::move(message);
    return false;
}

bool CZipArchive::ReadEntries(std::vector<Entry>& entries) {
    // A zip name length is a 16-bit field, so 65535 bytes plus a terminator always fit.
    std::vector<char> name(65536 + 1);
    int rc = unzGoToFirstFile(m_zip);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip, &info, name.data(), name.size() - 1, nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            return Fail("damaged entry in " + m_path);
        }
        // The terminator is placed at the reported length, capped at the buffer's end, because the
        // name is not assumed to be terminated.
        name[std::min<std::size_t>(info.size_filename, name.size() - 1)] = '\0';
        Entry e;
        e.name.assign(name.data());
        // A name holding a zero byte is cut at that byte when assigned, so the lengths differ;
        // checking the cut name would not check the stored one.
        if (e.name.size() != info.size_filename) {
            return Fail("entry name with a zero byte in " + m_path);
        }
        if (!SplitName(e.name, e.parts)) {
            return Fail("unsafe entry name \"" + e.name + "\" in " + m_path);
        }
        for (const std::string& part : e.parts) {
            // Names of temporary files are the installation's own: an entry
            // of that name would be taken for a left-over and removed.
            if (part.starts_with(kExtractTempPrefix)) {
                return Fail("reserved entry name \"" + e.name + "\" in " + m_path);
            }
        }
        // The high 16 bits of the external attributes, which hold the Unix mode when a Unix host
        // made the entry.
        const unsigned long high = info.external_fa >> 16;
        // A zero mode counts as none recorded; ExtractToTemp then takes the permissions from the
        // file it replaces.
        if ((info.version >> 8) == kHostUnix && high != 0) {
            e.hasMode = true;
            e.mode = static_cast<std::uint32_t>(high);
            const std::uint32_t type = e.mode & kUnixTypeMask;
            if (type == kUnixFolder) {
                e.directory = true;
            } else if (type != 0 && type != kUnixFile) {
                return Fail("link or special entry \"" + e.name + "\" in " + m_path);
            }
        }
        // An entry is also a folder when it has the DOS folder bit or a trailing separator, for
        // example "lib/" without a Unix mode.
        if ((info.external_fa & kDosDirectory) != 0 || e.name.back() == '/' ||
            e.name.back() == '\\') {
            e.directory = true;
        }
        // A folder entry with no parts stands for the target folder itself, but a file needs a
        // last part to be its name.
        if (!e.directory && e.parts.empty()) {
            return Fail("entry without a file name in " + m_path);
        }
        // Bit 0 of the general-purpose flag marks encryption; folder entries carry no data, so
        // they are exempt.
        if (!e.directory && (info.flag & 1) != 0) {
            return Fail("encrypted entry \"" + e.name + "\" in " + m_path);
        }
        e.size = info.uncompressed_size;
        // Records where this entry sits, so that it can be read again after the whole directory
        // has been checked.
        if (unzGetFilePos64(m_zip, &e.pos) != UNZ_OK) {
            return Fail("damaged entry in " + m_path);
        }
        entries.push_back(std::move(e));
        rc = unzGoToNextFile(m_zip);
    }
    // The loop also ends on a read error; only the end-of-list code means the directory was read
    // completely.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        return Fail("damaged central directory in " + m_path);
    }
    return true;
}

namespace {

// Renames every temporary file over its target, in order. Empty on success;
// else why, with the temporary files not yet in place removed.
std::string PutInPlace(const std::vector<TempFile>& temps, const CLockedFileRetry& retry) {
    // Renames in order. If the second of three renames fails, the first file stays in place and
    // the second and third temporary files are removed.
    for (std::size_t i = 0; i < temps.size(); ++i) {
        const TempFile& t = temps[i];
        if (std::string failed = ReplaceWithFile(t.temp, t.target, retry); !failed.empty()) {
            RemoveTemps({temps.begin() + static_cast<std::ptrdiff_t>(i), temps.end()});
            return failed;
        }
    }
    return {};
}

// Creates the first count folders of the path below base. Each folder is
// checked to resolve below root (the real base) before anything is created
// in it, so a link in the program folder cannot lead the extraction out.
// The folder made; empty when it cannot be made or leads out.
std::string MakeFolders(const std::string& base, const std::string& root,
                        const std::vector<std::string>& parts, std::size_t count,
                        CCreatedFolders& created, bool& diskFull) {
    // Step 0 only checks that base itself resolves below root. Each later step makes one folder. A
    // folder that already existed is not recorded, so cleanup removes only folders made now.
    for (std::size_t i = 0; i <= count; ++i) {
        const std::string folder = Join(base, parts, i);
        if (i > 0) {
            const EMakeFolder made = MakeExtractFolder(folder);
            if (made == EMakeFolder::Created) {
                created.Add(folder);
            } else if (made == EMakeFolder::DiskFull) {
                diskFull = true;
                return {};
            }
        }
        // The check follows each creation step, so a folder that already exists as a link pointing
        // outside root stops the walk before anything is written into it.
        const std::string real = ResolvedPath(folder);
        if (real.empty() || !IsBelow(real, root)) {
            return {};
        }
    }
    // Returns the path built from base, not the resolved one.
    return Join(base, parts, count);
}

}  // namespace

bool CZipArchive::InflateEntry(const Entry& e, CNewFile& file, std::vector<char>& buffer) {
    // If the seek or the open fails, ok is false, the loop is skipped, and the close below still
    // runs.
    bool ok = unzGoToFilePos64(m_zip, &e.pos) == UNZ_OK && unzOpenCurrentFile(m_zip) == UNZ_OK;
    unsigned long long written = 0;
    while (ok) {
        int n = unzReadCurrentFile(m_zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) {
            break;
        }
        // The read stops once the data exceeds the recorded size. With a size of 100, reads
        // totalling 120 fail the entry instead of writing the extra bytes.
        if (n < 0 || written + static_cast<unsigned>(n) > e.size) {
            ok = false;
            break;
        }
        written += static_cast<unsigned>(n);
        ok = file.Write(buffer.data(), static_cast<std::size_t>(n), m_diskFull);
    }
    // Closing after the whole entry was read checks its CRC.
    const int closeRc = unzCloseCurrentFile(m_zip);
    // The size check also catches an entry that inflates to less than recorded.
    return ok && closeRc == UNZ_OK && written == e.size;
}

bool CZipArchive::ExtractToTemp(const Entry& e, const std::string& folder,
                                const std::string& target, std::string& temp,
                                std::vector<char>& buffer) {
    // The existing target is inspected to refuse a folder and to borrow its permissions.
    const CPathInfo old = LookAt(target);
    if (old.folder) {
        return Fail("a folder stands where \"" + e.name + "\" goes");
    }

    std::string why;
    // The temporary file is created in the target's own folder, so the later rename never crosses
    // volumes.
    std::unique_ptr<CNewFile> file = CNewFile::Create(folder, kExtractTempPrefix, m_diskFull, why);
    if (file == nullptr) {
        return Fail("cannot write into " + folder + ": " + why);
    }

    bool ok = InflateEntry(e, *file, buffer);

    // The archive's permissions; without them, those of the file replaced.
    std::uint32_t permissions = 0644;
    if (e.hasMode) {
        permissions = e.mode & 0777;
    } else if (old.file) {
        permissions = old.permissions & 0777;
    }
    // Close is evaluated before "&& ok", so the file is closed even when writing has already
    // failed.
    ok = ok && file->SetPermissions(permissions);
    ok = file->Close(m_diskFull) && ok;
    // The file is not kept, so its destructor deletes it and temp stays empty.
    if (!ok) {
        return Fail((m_diskFull ? "the disk is full: cannot extract \"" : "cannot extract \"") +
                    e.name + "\" from " + m_path);
    }
    // Kept files survive their destructor; from here the caller owns the temporary file through
    // temp.
    file->Keep();
    temp = file->Path();
    return true;
}

bool CZipArchive::ExtractAll(const std::string& targetFolder) {
    // Reset on every call, so the flag describes only this extraction.
    m_diskFull = false;
    if (m_zip == nullptr) {
        return false;
    }
    std::vector<Entry> entries;
    if (!ReadEntries(entries)) {
        return false;
    }
    std::string base = targetFolder;
    // Trailing slashes are stripped, but a lone "/" is kept.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    // Resolved once. Paths are built from the unresolved base, and each folder is checked against
    // this root.
    const std::string root = ResolvedPath(base);
    if (root.empty()) {
        return Fail("no target folder " + base);
    }

    CCreatedFolders created;
    auto makeFolders = [&](const Entry& e, std::size_t count) {
        return MakeFolders(base, root, e.parts, count, created, m_diskFull);
    };
    std::vector<TempFile> temps;
    std::vector<char> buffer(kBufferSize);
    // Two entries with the same target each get a temporary file; the renames run in archive
    // order, so the later entry ends up in place.
    for (const Entry& e : entries) {
        if (e.directory) {
            // A folder entry with no parts gives count 0, which only checks base.
            if (makeFolders(e, e.parts.size()).empty()) {
                RemoveTemps(temps);
                return Fail("cannot create the folder \"" + e.name + "\" inside " + base);
            }
            continue;
        }
        // parts.size() - 1 cannot underflow here, because ReadEntries rejects a file entry without
        // parts.
        const std::string folder = makeFolders(e, e.parts.size() - 1);
        if (folder.empty()) {
            RemoveTemps(temps);
            return Fail("cannot create the folder of \"" + e.name + "\" inside " + base);
        }
        const std::string target = folder + "/" + e.parts.back();
        std::string temp;
        const bool ok = ExtractToTemp(e, folder, target, temp, buffer);
        // temp is set only on success, so a failed entry adds nothing, and the earlier temporary
        // files are removed below.
        if (!temp.empty()) {
            temps.push_back({temp, target});
        }
        if (!ok) {
            RemoveTemps(temps);
            return false;
        }
    }

    // Everything is read and checked: put the files in place, in archive order.
    if (const std::string failed = PutInPlace(temps, m_lockedRetry); !failed.empty()) {
        return Fail(failed);
    }
    // Created folders are kept only after every rename has succeeded; on any earlier return, the
    // destructor of created removes them.
    created.Keep();
    m_error.clear();
    return true;
}
