/*
 * Runs the release checks over the downloaded manifest. CheckReleaseManifest verifies the
 * signature over exactly the bytes it read, ties the signed version to the file's Version and
 * compares that with the installed version. CheckReleaseHashesListed and CheckReleaseArchive then
 * load the same manifest from disk again, once per call, to look up each file's FileHash entry.
 * AnnouncedKeys and AddTrustedKeys carry a key announced in the manifest into the program folder's
 * trusted-keys file. Each check returns an empty CReleaseCheck when it passes, and otherwise the
 * first fault it finds with a detail for the log.
 */
#include "manifest/ReleaseCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "manifest/ProfileReader.h"
#include "plinth/core/FileSystem.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"
#include "plinth/sign/Verify.h"

namespace {

constexpr std::string_view kSystemSection = "System";
constexpr std::string_view kFileInfoSection = "FileInfo";

// ok is true when the stream stayed good or reached end of file. A file that cannot be opened
// leaves the stream failed, so ok is false and the result is empty. An empty file reads as "" with
// ok true.
std::string ReadWhole(const std::string& path, bool& ok) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return ok ? text.str() : std::string();
}

// Uses default stream formatting, which keeps six significant digits: 1.5 prints "1.5", 2.0 prints
// "2".
std::string FormatVersion(double version) {
    std::ostringstream text;
    text << version;
    return text.str();
}

CReleaseCheck Fault(EReleaseFault fault, std::string detail) {
    return CReleaseCheck{fault, std::move(detail)};
}

}  // namespace

std::string_view ReleaseFaultText(EReleaseFault fault) {
    switch (fault) {
        case EReleaseFault::None:
            return {};
        case EReleaseFault::NoTrustedKey:
            return kNoTrustedKeyText;
        case EReleaseFault::BadSignature:
            return kBadSignatureText;
        case EReleaseFault::Tampered:
            return kTamperedText;
        case EReleaseFault::NotNewer:
            return kNotNewerText;
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

std::string DownloadedSignaturePath(const CUpdateManifest& manifest) {
    return manifest.GetDownloadedManifestPath() + std::string(kSignatureSuffix);
}

CReleaseCheck CheckReleaseManifest(const CUpdateManifest& manifest, double installed_version) {
    const zel::sign::CTrustedKeys keys = zel::sign::CTrustedKeys::ForProgram(manifest.GetExeDir());
    // With no key there is nothing to verify against, so the manifest is not even read.
    if (keys.Empty()) {
        return Fault(EReleaseFault::NoTrustedKey, "没有任何受信任的升级签名公钥");
    }
    bool read = false;
    const std::string path = manifest.GetDownloadedManifestPath();
    const std::string text = ReadWhole(path, read);
    if (!read) {
        return Fault(EReleaseFault::BadSignature, "无法读取 " + path);
    }
    // The bytes checked are the bytes read: the file is not opened again.
    zel::sign::CBlake2bHasher hasher;
    hasher.Update(text);
    zel::sign::CVerified verified;
    if (const auto status =
            zel::sign::VerifySignedHash(hasher.Final(), DownloadedSignaturePath(manifest), keys,
                                        zel::sign::kKindRelease, kManifestFileName, &verified);
        !status) {
        return Fault(EReleaseFault::BadSignature,
                     path + ": " + status.message + "(受信任的公钥:" + keys.IdsText() + ")");
    }
    // Signed by the publisher for this file; it must also be for this
    // version, or an older release's signature could stand for it.
    const CProfileFile profile = CProfileFile::Parse(text);
    const std::string version = profile.GetString(kSystemSection, "Version", "");
    // Compares the texts, not the numbers. A trusted comment without a version gives an empty
    // optional, which never equals even an empty Version, so such a signature fails.
    if (verified.comment.Get("version") != version) {
        return Fault(EReleaseFault::BadSignature,
                     path + ": 密钥 " + verified.key_id + " 签名的版本是 " +
                         verified.comment.Get("version").value_or("(无)") + ",而文件写的是 " +
                         version);
    }
    const double release_version = ParseLeadingDouble(version);
    // Equal versions are refused: installed 1.5 and a release "1.5" give NotNewer. A release
    // "1.2.3" reads as 1.2.
    if (!(release_version > installed_version)) {
        return Fault(EReleaseFault::NotNewer, "新版本 " + version + " 不高于已安装的版本 " +
                                                  FormatVersion(installed_version));
    }
    return {};
}

CReleaseCheck CheckReleaseHashesListed(const CUpdateManifest& manifest,
                                       const CUpdateFileList& files) {
    const CProfileFile profile = CProfileFile::Load(manifest.GetDownloadedManifestPath());
    // The count is capped at kMaxManifestEntries. A missing, zero or negative FileCount runs no
    // iterations, so every file is unlisted and Tampered, while an empty file list passes.
    const int count = std::min(profile.GetInt(kSystemSection, "FileCount", 0), kMaxManifestEntries);
    for (const CUpdateFileInfo& entry : files) {
        bool listed = false;
        for (int i = 0; i < count && !listed; ++i) {
            const std::string index = std::to_string(i);
            // Only the presence of a well-formed hash is checked here; the archive's bytes are
            // compared in CheckReleaseArchive.
            listed =
                profile.GetString(kFileInfoSection, "FileName" + index, "") == entry.FileName &&
                zel::sign::Sha256FromHex(
                    profile.GetString(kFileInfoSection, std::string(kFileHashKey) + index, ""));
        }
        if (!listed) {
            return Fault(EReleaseFault::Tampered, entry.FileName + " 没有 SHA-256");
        }
    }
    return {};
}

CReleaseCheck CheckReleaseArchive(const CUpdateManifest& manifest, const std::string& file_name,
                                  const std::string& archive_path) {
    const CProfileFile profile = CProfileFile::Load(manifest.GetDownloadedManifestPath());
    const int count = std::min(profile.GetInt(kSystemSection, "FileCount", 0), kMaxManifestEntries);
    // The first index whose FileName matches decides, and later entries of the same name are never
    // consulted.
    for (int i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        if (profile.GetString(kFileInfoSection, "FileName" + index, "") != file_name) {
            continue;
        }
        const auto expected = zel::sign::Sha256FromHex(
            profile.GetString(kFileInfoSection, std::string(kFileHashKey) + index, ""));
        if (!expected) {
            return Fault(EReleaseFault::Tampered, file_name + " 没有 SHA-256");
        }
        const auto actual = zel::sign::Sha256OfFile(archive_path);
        if (!actual) {
            return Fault(EReleaseFault::Tampered,
                         "无法读取 " + archive_path + ": " + std::strerror(errno));
        }
        if (*actual != *expected) {
            return Fault(EReleaseFault::Tampered,
                         archive_path + " 的 SHA-256 是 " + zel::sign::ToHex(*actual) +
                             ",升级配置文件写的是 " + zel::sign::ToHex(*expected));
        }
        return {};
    }
    return Fault(EReleaseFault::Tampered, file_name + " 不在升级配置文件中");
}

std::vector<std::string> AnnouncedKeys(const CUpdateManifest& manifest) {
    const CProfileFile profile = CProfileFile::Load(manifest.GetDownloadedManifestPath());
    // At most one key is announced, and its text is cut at kProfileTextMax bytes like any value.
    const std::string key = profile.GetString(kSystemSection, kAddTrustedKeyKey, "");
    if (key.empty()) {
        return {};
    }
    return {key};
}

bool AddTrustedKeys(const CUpdateManifest& manifest, const std::vector<std::string>& keys) {
    // A missing file reads as empty, so the list is then created holding only the new keys.
    const std::string path = manifest.GetExeDir() + std::string(zel::sign::kTrustedKeysFileName);
    bool read = false;
    std::string text = ReadWhole(path, read);
    std::string added;
    for (const std::string& key : keys) {
        zel::sign::CPublicKey parsed;
        if (!zel::sign::ParsePublicKey(key, parsed)) {
            continue;  // signed, yet not a key: nothing to trust
        }
        // Duplicates are found by searching for the key's text in the existing file and in the
        // keys added so far.
        if (text.find(key) != std::string::npos || added.find(key) != std::string::npos) {
            continue;
        }
        parsed.comment = "minisign public key " + zel::sign::KeyIdText(parsed.id);
        added += zel::sign::FormatPublicKey(parsed);
    }
    if (added.empty()) {
        // With nothing new the file is left untouched and the call succeeds.
        return true;
    }
    // Makes each appended key start on a line of its own.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += added;
    // Written beside and renamed over, so the file is either the old or the new list.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // A failed write removes the partial temp file, and the original list stays as it was.
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // The inner scope has closed the stream before the rename.
    return ReplaceFileWith(temp, path);
}
