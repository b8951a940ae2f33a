#include "server/release/ReleaseWriter.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <vector>

#include "plinth/sign/Hash.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/Verify.h"

namespace fs = std::filesystem;

namespace {

struct CZipCloser {
    void operator()(void* zf) const { zipClose(static_cast<zipFile>(zf), nullptr); }
};

bool ZipOneFile(const fs::path& source, const std::string& entry_name, const fs::path& archive,
                std::string& error) {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = "cannot read " + source.string();
        return false;
    }
    const fs::path building = archive.string() + ".building";
    std::unique_ptr<void, CZipCloser> zf(zipOpen64(building.c_str(), APPEND_STATUS_CREATE));
    if (!zf) {
        error = "cannot create " + archive.string();
        return false;
    }
    zip_fileinfo info{};
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) {
        info.external_fa = static_cast<uLong>(st.st_mode & 0xFFFF) << 16;
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    }
    // Made on Unix (so the mode bits count), names in UTF-8 (flag bit 11).
    constexpr uLong kMadeByUnix = (3u << 8) | 20u;
    constexpr uLong kUtf8Names = 1u << 11;
    if (zipOpenNewFileInZip4_64(zf.get(), entry_name.c_str(), &info, nullptr, 0, nullptr, 0,
                                nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                kUtf8Names, 1) != ZIP_OK) {
        error = "cannot add " + entry_name;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = in.gcount();
        if (got > 0 &&
            zipWriteInFileInZip(zf.get(), buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    ok = zipCloseFileInZip(zf.get()) == ZIP_OK && ok && !in.bad();
    ok = zipClose(static_cast<zipFile>(zf.release()), nullptr) == ZIP_OK && ok;
    std::error_code ec;
    if (!ok) {
        fs::remove(building, ec);
        error = "cannot write " + archive.string();
        return false;
    }
    fs::rename(building, archive, ec);
    if (ec) {
        error = "cannot store " + archive.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool IsVersionText(const std::string& version) {
    size_t i = 0;
    if (i < version.size() && (version[i] == '+' || version[i] == '-')) {
        ++i;
    }
    bool digits = false;
    while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i]))) {
        ++i;
        digits = true;
    }
    if (i < version.size() && version[i] == '.') {
        ++i;
        while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i]))) {
            ++i;
            digits = true;
        }
    }
    return digits && i == version.size();
}

CReleaseResult WriteRelease(const fs::path& files_dir, const std::string& version,
                            const fs::path& out_dir, const std::set<std::string>& run_files,
                            const zel::sign::CSecretKey* sign_key,
                            const std::string& announced_key) {
    CReleaseResult result;
    if (!IsVersionText(version)) {
        result.error = "version \"" + version + "\" is not a decimal number";
        return result;
    }
    std::error_code ec;
    if (!fs::is_directory(files_dir, ec)) {
        result.error = files_dir.string() + " is not a folder";
        return result;
    }
    const fs::path files_abs = fs::canonical(files_dir, ec);
    // Written into the files folder itself, the release would pack its own
    // archives and manifest the next time (readme.txt.zip.zip).
    std::error_code same_ec;
    if (fs::exists(out_dir, same_ec) && fs::equivalent(out_dir, files_abs, same_ec)) {
        result.error = "the output folder " + out_dir.string() +
                       " is the files folder itself; give a folder outside it (or below it)";
        return result;
    }
    fs::create_directories(out_dir, ec);
    const fs::path out_abs = fs::weakly_canonical(out_dir, ec);
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(files_abs, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The output folder may lie inside the files folder: never list it.
        std::error_code eq_ec;
        if (it->is_directory() && fs::equivalent(it->path(), out_abs, eq_ec)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            names.push_back(fs::relative(it->path(), files_abs).generic_string());
        }
    }
    if (ec) {
        result.error = "cannot list " + files_dir.string() + ": " + ec.message();
        return result;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name.find_first_of("\r\n=") != std::string::npos) {
            result.error = "file name \"" + name + "\" cannot stand in a manifest";
            return result;
        }
    }
    std::vector<std::string> hashes;
    for (const auto& name : names) {
        fs::path archive = out_dir / (name + ".zip");
        fs::create_directories(archive.parent_path(), ec);
        if (!ZipOneFile(files_abs / name, name, archive, result.error)) {
            return result;
        }
        const auto hash = zel::sign::Sha256OfFile(archive.string());
        if (!hash) {
            result.error = "cannot read " + archive.string();
            return result;
        }
        hashes.push_back(zel::sign::ToHex(*hash));
    }
    const fs::path manifest = out_dir / "ZELUpDate.ini";
    const fs::path building = manifest.string() + ".building";
    {
        std::ofstream ini(building, std::ios::binary | std::ios::trunc);
        ini << "[System]\r\nVersion=" << version << "\r\nFileCount=" << names.size() << "\r\n";
        if (!announced_key.empty()) {
            ini << "AddTrustedKey=" << announced_key << "\r\n";
        }
        ini << "\r\n[FileInfo]\r\n";
        for (size_t i = 0; i < names.size(); ++i) {
            ini << "FileName" << i << "=" << names[i] << "\r\n"
                << "FileVersion" << i << "=" << version << "\r\n"
                << "FileIsRun" << i << "=" << (run_files.count(names[i]) ? 1 : 0) << "\r\n"
                << zel::sign::kManifestFileHashKey << i << "=" << hashes[i] << "\r\n";
        }
        if (!ini.flush()) {
            result.error = "cannot write " + manifest.string();
            return result;
        }
    }
    // The signature is made from the finished manifest and put in place just
    // before it.
    const std::string signature = zel::sign::SignaturePathFor(manifest.string());
    if (sign_key) {
        const zel::sign::CSignStatus signed_ =
            zel::sign::SignFile(*sign_key, building.string(), signature,
                                zel::sign::FormatTrustedComment(zel::sign::ReleaseComment(
                                    manifest.filename().string(), version)));
        if (!signed_) {
            fs::remove(building, ec);
            result.error = signed_.message;
            return result;
        }
    } else {
        fs::remove(signature, ec);
    }
    // The manifest goes in last, so a server never offers a half-built release.
    fs::rename(building, manifest, ec);
    if (ec) {
        result.error = "cannot store " + manifest.string() + ": " + ec.message();
        return result;
    }
    result.ok = true;
    result.files = static_cast<int>(names.size());
    return result;
}
