/*
 * Packs a folder of program files into a release: each file becomes its own deflated zip archive,
 * and a CRLF-separated INI manifest lists every file with the version, a run flag and the SHA-256
 * of its archive, optionally signed. WriteRelease checks the version and both folders, lists the
 * files while skipping nested releases and build folders, builds everything inside a CBuildFolder
 * beside the output folder, and only then moves that folder into the output folder's place. Each
 * archive and the manifest are first written under a ".building" name and renamed once complete.
 * InspectOutputFolder decides beforehand whether the output folder may be replaced, and
 * CheckVersionText is also called by the command line so that both refuse the same versions.
 */
#include "server/release/ReleaseWriter.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Text.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/Verify.h"
#include "server/release/ZipOpen.h"

namespace fs = std::filesystem;

namespace {

// Closes an archive that an early return of ZipOneFile leaves open; taking void* lets it serve as
// the deleter of a unique_ptr<void>.
struct CZipCloser {
    void operator()(void* zf) const { zipClose(static_cast<zipFile>(zf), nullptr); }
};

// Writes an archive holding only source, under entry_name, with its Unix mode and modification
// time; returns false with error set when any step fails.
bool ZipOneFile(const fs::path& source, const std::string& entry_name, const fs::path& archive,
                std::string& error) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = "cannot read " + Utf8FromPath(source);
        return false;
    }
    // The archive is written under "<archive>.building" and renamed at the end, so a half-written
    // archive never carries the final name: "a.exe.zip" is built as "a.exe.zip.building".
    const fs::path building = PathFromUtf8(Utf8FromPath(archive) + ".building");
    std::unique_ptr<void, CZipCloser> zf(OpenZipForWriting(Utf8FromPath(building)));
    if (!zf) {
        error = "cannot create " + Utf8FromPath(archive);
        return false;
    }
    zip_fileinfo info{};
    std::error_code stat_ec;
    const fs::file_status status = fs::status(source, stat_ec);
    const auto written = fs::last_write_time(source, stat_ec);
    // When the status or time cannot be read, info stays zeroed, so the entry has no mode bits and
    // a zeroed date.
    if (!stat_ec) {
        // A regular file's Unix mode: the type bits and its permissions.
        constexpr uLong kRegularFile = 0100000;
        const auto permissions = static_cast<uLong>(status.permissions() & fs::perms::mask);
        // The high 16 bits of the external attributes hold the Unix mode: permissions 0755 give
        // (0100755) << 16 = 0x81ED0000.
        info.external_fa = (kRegularFile | permissions) << 16;
        const std::time_t mtime = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written)));
        std::tm tm{};
        // Zip dates carry no time zone, so the file time is turned into local calendar fields.
        localtime_r(&mtime, &tm);
        info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
        // struct tm counts years from 1900, so the full year is handed over; tm_mon stays 0 to 11
        // as it is, because minizip's date also counts months from 0.
        info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    }
    // Made on Unix (so the mode bits count), names in UTF-8 (flag bit 11).
    constexpr uLong kMadeByUnix = (3u << 8) | 20u;
    constexpr uLong kUtf8Names = 1u << 11;
    // kMadeByUnix is 0x0314: host 3 (Unix) in the high byte and 20 (zip format 2.0) in the low
    // byte. The negative window bits give the raw deflate stream that zip entries hold, no
    // password is set, and the final 1 allows zip64 fields so that files over 4 GiB still fit.
    if (zipOpenNewFileInZip4_64(zf.get(), entry_name.c_str(), &info, nullptr, 0, nullptr, 0,
                                nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                kUtf8Names, 1) != ZIP_OK) {
        error = "cannot add " + entry_name;
        return false;
    }
    // Streams the file one megabyte at a time, so a file of any size is never loaded whole.
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    // The last read is usually short and sets failbit, but gcount still reports its bytes, so they
    // are written before the loop ends; reaching end of file ends the loop, and bad() below tells
    // a real read error apart.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = in.gcount();
        if (got > 0 &&
            zipWriteInFileInZip(zf.get(), buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    // The entry is closed even after a failed write, so that the archive is closed in the right
    // order; a read error also marks the archive as failed.
    ok = zipCloseFileInZip(zf.get()) == ZIP_OK && ok && !in.bad();
    // release() hands the handle over, so the deleter does not close it a second time.
    ok = zipClose(static_cast<zipFile>(zf.release()), nullptr) == ZIP_OK && ok;
    std::error_code ec;
    if (!ok) {
        fs::remove(building, ec);
        error = "cannot write " + Utf8FromPath(archive);
        return false;
    }
    fs::rename(building, archive, ec);
    if (ec) {
        error = "cannot store " + Utf8FromPath(archive) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// Runs its checks in a fixed order and returns the first reason found: "-1" gets the negative
// message rather than the not-a-number one.
std::string CheckVersionText(const std::string& version) {
    const std::string quoted = "version \"" + version + "\"";
    if (version.starts_with('-')) {
        return quoted + " is negative; a release version is a number above 0";
    }
    // Splits at the first point only: in "1.2.3" the fraction is "2.3", which then fails the digit
    // test.
    const size_t point = version.find('.');
    const std::string whole = version.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : version.substr(point + 1);
    // Empty text fails as well, which refuses "", ".5" and "3.".
    auto all_digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    };
    if (!all_digits(whole) || (point != std::string::npos && !all_digits(fraction))) {
        return quoted +
               " is not a decimal number (digits, and at most one point between digits, "
               "such as 3 or 3.1)";
    }
    // Versions are compared as decimal numbers: 1.10 is 1.1, below 1.9, and
    // 01.5 is 1.5. Only the text that reads back as itself is taken.
    if ((whole.size() > 1 && whole.front() == '0') ||
        (fraction.size() > 1 && fraction.back() == '0')) {
        // Only well-formed digits reach this point. "1.10" is read as 1.1 and "01.5" as 1.5, and
        // the message suggests that form; a single "0" after the point, as in "1.0", is not caught
        // here.
        const double value = ReadLeadingDecimal(version).value_or(0.0);
        std::ostringstream read;
        read << value;
        return quoted + " would be read as the decimal number " + read.str() +
               " (versions are compared as decimal numbers, so 1.10 comes before 1.9); "
               "write it as " +
               read.str() + " if that is meant";
    }
    // Digits on both sides count: "1234567890.12345" has 15 and passes, and one more digit is
    // refused.
    if (whole.size() + fraction.size() > 15) {
        return quoted + " has more digits than a version keeps (15 at most)";
    }
    // Catches the all-zero spellings that the checks above let through, such as "0" and "0.0";
    // "0.5" passes.
    if (whole.find_first_not_of('0') == std::string::npos &&
        fraction.find_first_not_of('0') == std::string::npos) {
        return quoted +
               " is 0, which no installation takes as newer; a release version is a "
               "number above 0";
    }
    // An empty result means the version is accepted.
    return {};
}

namespace {

// What an output folder holds: nothing (or nothing at all yet), an earlier
// release (its manifest at the top and nothing but what a release is made
// of), or something else, then one of its files named.
struct COutputFolder {
    // Starts as Empty; stranger is set only together with Other, to the first offending relative
    // path or to a note in parentheses.
    enum Kind { Empty, Release, Other } kind = Empty;
    std::string stranger;
};

// A name ending in ".zip" or ".building" counts at any depth, because archives of files in
// subfolders lie in subfolders. The manifest and its signature count only at the top, so
// "sub/ZELUpDate.ini" is a stranger.
bool IsReleasePart(const fs::path& relative) {
    const std::string name = Utf8FromPath(relative.filename());
    return name.ends_with(".zip") || name.ends_with(".building") || relative == "ZELUpDate.ini" ||
           relative == "ZELUpDate.ini.minisig";
}

// Walks the whole folder and stops at the first entry that a release would not hold.
COutputFolder InspectOutputFolder(const fs::path& out_dir) {
    COutputFolder folder;
    std::error_code ec;
    // A folder that does not exist, or whose existence cannot be checked, is treated as Empty.
    if (!fs::exists(out_dir, ec)) {
        return folder;
    }
    // Records whether anything was listed at all, so an existing empty folder stays Empty.
    bool any = false;
    for (auto it = fs::recursive_directory_iterator(out_dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        any = true;
        // Real subfolders are only descended into. A symlink to a folder falls through and is a
        // stranger, as is any other entry that is not a regular file.
        if (it->is_directory() && !it->is_symlink()) {
            continue;
        }
        const fs::path relative = fs::relative(it->path(), out_dir);
        if (!it->is_regular_file() || it->is_symlink() || !IsReleasePart(relative)) {
            folder.kind = COutputFolder::Other;
            folder.stranger = Utf8FromPath(relative);
            return folder;
        }
    }
    // A listing error ends the loop before every entry has been seen, so the folder is reported as
    // Other rather than taken for a release.
    if (ec) {
        folder.kind = COutputFolder::Other;
        folder.stranger = "(it cannot be listed: " + ec.message() + ")";
        return folder;
    }
    // Release files alone are not enough: a folder holding only "a.zip", without the top-level
    // manifest, is Other.
    if (any) {
        folder.kind = fs::is_regular_file(out_dir / "ZELUpDate.ini", ec) ? COutputFolder::Release
                                                                         : COutputFolder::Other;
        if (folder.kind == COutputFolder::Other) {
            folder.stranger = "(archives without a ZELUpDate.ini)";
        }
    }
    return folder;
}

// A folder beside the output folder that the new release is built in, and
// removed again unless it was put in place.
class CBuildFolder {
public:
    // For out_dir "rel/v3" in process 4242 it tries "rel/.v3.building-4242-0", then "-1", and so
    // on up to "-999". create_directory returns false for a name that already exists, so a
    // leftover folder is skipped, and Path() stays empty if all 1000 tries fail.
    explicit CBuildFolder(const fs::path& out_dir) {
        // An out_dir without a parent, such as "rel", is built in the current folder.
        const fs::path parent = out_dir.parent_path().empty() ? "." : out_dir.parent_path();
        const std::string base = "." + Utf8FromPath(out_dir.filename()) + ".building-" +
                                 std::to_string(CurrentProcessId()) + "-";
        std::error_code ec;
        for (int i = 0; i < 1000 && m_path.empty(); ++i) {
            const fs::path candidate = parent / PathFromUtf8(base + std::to_string(i));
            if (fs::create_directory(candidate, ec) && !ec) {
                m_path = candidate;
            }
        }
    }
    // Removes whatever m_path still names: a half-built release after a failure, or the earlier
    // release after an exchange. After a plain rename m_path is empty and nothing is removed.
    ~CBuildFolder() {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    // A copy would let two destructors remove the same folder.
    CBuildFolder(const CBuildFolder&) = delete;
    CBuildFolder& operator=(const CBuildFolder&) = delete;
    const fs::path& Path() const { return m_path; }
    // Puts the built release in the output folder's place, in one step when
    // an earlier release is there (exchanged, so that a server reading it
    // sees the old release or the new, never a mix); the earlier one goes.
    std::string PutInPlace(const fs::path& out_dir) {
        std::error_code ec;
        // This also chooses between exchange and rename: an out_dir that is not there yet is
        // simply renamed into.
        const bool exists = fs::exists(out_dir, ec);
        if (exists && ExchangePaths(Utf8FromPath(m_path), Utf8FromPath(out_dir))) {
            // m_path now holds the earlier release, removed by the destructor.
            return {};
        }
        // In this fallback the output folder is absent between the removal and the rename.
        if (exists) {
            fs::remove_all(out_dir, ec);  // no exchange on this file system
        }
        fs::rename(m_path, out_dir, ec);
        if (ec) {
            return "cannot put the release in place at " + Utf8FromPath(out_dir) + ": " +
                   ec.message();
        }
        // The build folder now is out_dir, so the destructor must leave it alone.
        m_path.clear();
        return {};
    }

private:
    fs::path m_path;
};

}  // namespace

// Every check that can refuse the release runs before the build folder is made, so a refusal
// leaves the output folder as it was. After that, failures return early and CBuildFolder's
// destructor removes the partial build.
CReleaseResult WriteRelease(const fs::path& files_dir, const std::string& version,
                            const fs::path& out_dir, const std::set<std::string>& run_files,
                            const zel::sign::CSecretKey* sign_key,
                            const std::string& announced_key) {
    CReleaseResult result;
    if (std::string why = CheckVersionText(version); !why.empty()) {
        result.error = why;
        return result;
    }
    std::error_code ec;
    if (!fs::is_directory(files_dir, ec)) {
        result.error = Utf8FromPath(files_dir) + " is not a folder";
        return result;
    }
    // Listing from the canonical path makes each relative name a plain path below it, such as
    // "lib/b.dll".
    const fs::path files_abs = fs::canonical(files_dir, ec);
    // Written into the files folder itself, the release would pack its own
    // archives and manifest the next time (readme.txt.zip.zip).
    std::error_code same_ec;
    // equivalent compares the folders themselves, so another spelling of the files folder, or a
    // symlink to it, is caught too; it needs out_dir to exist, hence the exists test first.
    if (fs::exists(out_dir, same_ec) && fs::equivalent(out_dir, files_abs, same_ec)) {
        result.error = "the output folder " + Utf8FromPath(out_dir) +
                       " is the files folder itself; give a folder outside it (or below it)";
        return result;
    }
    // An Empty or Release folder may be replaced; Other refuses before anything is written.
    const COutputFolder existing = InspectOutputFolder(out_dir);
    if (existing.kind == COutputFolder::Other) {
        result.error = "the output folder " + Utf8FromPath(out_dir) +
                       " holds something other than a release (" + existing.stranger +
                       "); give a new or empty folder, or the folder of an earlier release, "
                       "which is replaced whole";
        return result;
    }
    // weakly_canonical also works for an out_dir that does not exist yet, for the comparison while
    // listing.
    const fs::path out_abs = fs::weakly_canonical(out_dir, ec);
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(files_abs, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Directories are never listed themselves: each is either entered or skipped whole.
        if (it->is_directory()) {
            // The output folder may lie inside the files folder, and so may
            // earlier releases (or a release being built): never list them.
            std::error_code eq_ec;
            const std::string name = Utf8FromPath(it->path().filename());
            // Three kinds of folder are skipped: the output folder, any folder with its own
            // manifest, and build folders named the way CBuildFolder names them.
            if (fs::equivalent(it->path(), out_abs, eq_ec) ||
                fs::is_regular_file(it->path() / "ZELUpDate.ini", eq_ec) ||
                (name.starts_with(".") && name.find(".building-") != std::string::npos)) {
                // The output folder is skipped silently; only the other skipped folders are
                // reported in left_out.
                if (!fs::equivalent(it->path(), out_abs, eq_ec)) {
                    result.left_out.push_back(Utf8FromPath(fs::relative(it->path(), files_abs)));
                }
                // Stops the iterator from entering this folder; its siblings are still listed.
                it.disable_recursion_pending();
            }
            continue;
        }
        // is_regular_file follows symlinks, so a link to a file is packed with the content of its
        // target; other entries, such as sockets, are ignored.
        if (it->is_regular_file()) {
            names.push_back(Utf8FromPath(fs::relative(it->path(), files_abs)));
        }
    }
    if (ec) {
        result.error = "cannot list " + Utf8FromPath(files_dir) + ": " + ec.message();
        return result;
    }
    // Sorting puts archives and manifest indices in name order, and binary_search below relies on
    // it.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // A CR or LF would end a FileName line early, and an "=" is refused as well.
        if (name.find_first_of("\r\n=") != std::string::npos) {
            result.error = "file name \"" + name + "\" cannot stand in a manifest";
            return result;
        }
    }
    // Each --run name must match a listed relative name exactly: "bin/app" matches, "./bin/app"
    // does not.
    for (const std::string& run : run_files) {
        if (!std::binary_search(names.begin(), names.end(), run)) {
            result.error = "--run " + run + " names no file of the release (a file under " +
                           Utf8FromPath(files_dir) + ", by its path below that folder)";
            return result;
        }
    }
    // The parent must exist before CBuildFolder can create its folder beside out_dir; an error
    // here shows up as an empty build path.
    if (!out_dir.parent_path().empty()) {
        fs::create_directories(out_dir.parent_path(), ec);
    }
    CBuildFolder build(out_dir);
    if (build.Path().empty()) {
        result.error =
            "cannot make a folder beside " + Utf8FromPath(out_dir) + " to build the release in";
        return result;
    }
    const fs::path built = build.Path();
    std::vector<std::string> hashes;
    // hashes[i] stays aligned with names[i], because both are filled in this one loop in name
    // order.
    for (const auto& name : names) {
        fs::path archive = built / PathFromUtf8(name + ".zip");
        // Mirrors the file's subfolders: "lib/b.dll" becomes "lib/b.dll.zip" inside the build
        // folder.
        fs::create_directories(archive.parent_path(), ec);
        if (!ZipOneFile(files_abs / PathFromUtf8(name), name, archive, result.error)) {
            return result;
        }
        // The hash covers the finished archive, not the file inside it.
        const auto hash = zel::sign::Sha256OfFile(Utf8FromPath(archive));
        if (!hash) {
            result.error = "cannot read " + Utf8FromPath(archive);
            return result;
        }
        hashes.push_back(zel::sign::ToHex(*hash));
    }
    const fs::path manifest = built / "ZELUpDate.ini";
    const fs::path building = PathFromUtf8(Utf8FromPath(manifest) + ".building");
    {
        // Written under ".building" like the archives; the signature is made from this file before
        // it gets its final name.
        std::ofstream ini(building, std::ios::binary | std::ios::trunc);
        // [System] carries the version and the number of [FileInfo] entries, for example
        // FileCount=2 for two files.
        ini << "[System]\r\nVersion=" << version << "\r\nFileCount=" << names.size() << "\r\n";
        if (!announced_key.empty()) {
            ini << "AddTrustedKey=" << announced_key << "\r\n";
        }
        ini << "\r\n[FileInfo]\r\n";
        // Indices start at 0 and follow the sorted names. For version 3.1 with "a.exe" marked to
        // run, the lines are FileName0=a.exe, FileVersion0=3.1, FileIsRun0=1, then the hash line.
        for (size_t i = 0; i < names.size(); ++i) {
            ini << "FileName" << i << "=" << names[i] << "\r\n"
                << "FileVersion" << i << "=" << version << "\r\n"
                << "FileIsRun" << i << "=" << (run_files.count(names[i]) ? 1 : 0) << "\r\n"
                << zel::sign::kManifestFileHashKey << i << "=" << hashes[i] << "\r\n";
        }
        // flush reports a failed write while the stream is still open; it closes at the end of
        // this block.
        if (!ini.flush()) {
            result.error = "cannot write " + Utf8FromPath(manifest);
            return result;
        }
    }
    // The signature is made from the finished manifest and put in place just
    // before it.
    const std::string signature = zel::sign::SignaturePathFor(Utf8FromPath(manifest));
    // Without a key no signature file is written. The trusted comment names the final file name,
    // not the ".building" one.
    if (sign_key) {
        const zel::sign::CSignStatus signed_ =
            zel::sign::SignFile(*sign_key, Utf8FromPath(building), signature,
                                zel::sign::FormatTrustedComment(zel::sign::ReleaseComment(
                                    Utf8FromPath(manifest.filename()), version)));
        if (!signed_) {
            fs::remove(building, ec);
            result.error = signed_.message;
            return result;
        }
    }
    // Nothing in the build folder is live yet; this only gives the manifest its final name before
    // the whole folder moves.
    fs::rename(building, manifest, ec);
    if (ec) {
        result.error = "cannot store " + Utf8FromPath(manifest) + ": " + ec.message();
        return result;
    }
    // The whole release goes in at once, so a server never offers a
    // half-built one, nor archives or a signature of an earlier one.
    if (std::string why = build.PutInPlace(out_dir); !why.empty()) {
        result.error = why;
        return result;
    }
    // One archive was written per listed file.
    result.ok = true;
    result.files = static_cast<int>(names.size());
    return result;
}
