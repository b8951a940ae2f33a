#pragma once
// The checks a downloaded release passes before anything of it is installed
// or started, made by the client as the files arrive and by the Updater again
// before it touches the installation:
//   - the downloaded manifest carries a detached signature
//     ("ZELUpDate.ini.minisig" beside it) by a trusted key, whose trusted
//     comment names this product, the file "ZELUpDate.ini" and the manifest's
//     own "Version";
//   - that "Version" is higher than the installed one;
//   - every file to install has the SHA-256 of its archive listed
//     ("FileHash" + index in [FileInfo], 64 hex digits), and its archive has
//     exactly that hash.
// Without any trusted key no release passes.
//
// A signed manifest may announce a key that later releases are signed with:
// "AddTrustedKey" in [System], a public key in minisign's form (the base64
// line of a .pub file). The Updater adds it to the program folder's
// trusted-keys.pub once the release is installed.

#include <string>
#include <string_view>
#include <vector>

#include "manifest/UpdateManifest.h"

// What is wrong with a release.
enum class EReleaseFault {
    None,
    NoTrustedKey,  // no key to check against
    BadSignature,  // no signature, not by a trusted key, or not for this file and version
    Tampered,      // an archive that is not the one the manifest lists, or an entry without a hash
    NotNewer,      // a release whose signed version is not above the installed one
};

// The one line that tells the user what was wrong (empty for None).
std::string_view ReleaseFaultText(EReleaseFault fault);

inline constexpr std::string_view kNoTrustedKeyText = "未配置升级签名公钥";
inline constexpr std::string_view kBadSignatureText = "升级文件签名无效";
inline constexpr std::string_view kTamperedText = "升级文件已被篡改";
inline constexpr std::string_view kNotNewerText = "拒绝安装比当前更旧的版本";

// The name of the signature beside a signed file.
inline constexpr std::string_view kSignatureSuffix = ".minisig";
// The manifest keys this check adds to the manifest's format.
inline constexpr std::string_view kFileHashKey = "FileHash";
inline constexpr std::string_view kAddTrustedKeyKey = "AddTrustedKey";

struct CReleaseCheck {
    EReleaseFault fault = EReleaseFault::None;
    // What exactly, in the developer's words, for the log.
    std::string detail;

    bool Passed() const { return fault == EReleaseFault::None; }
};

// The signature path of the downloaded manifest.
std::string DownloadedSignaturePath(const CUpdateManifest& manifest);

// Checks the downloaded manifest and its signature in the update folder, and
// its version against the installed one.
CReleaseCheck CheckReleaseManifest(const CUpdateManifest& manifest, double installed_version);

// Checks that the manifest lists a SHA-256 for every file of the list (the
// files to install), before any is fetched.
CReleaseCheck CheckReleaseHashesListed(const CUpdateManifest& manifest,
                                       const CUpdateFileList& files);

// Checks the archive of one entry (by file name) against the hash that the
// downloaded manifest lists for it. Only meaningful after
// CheckReleaseManifest passed.
CReleaseCheck CheckReleaseArchive(const CUpdateManifest& manifest, const std::string& file_name,
                                  const std::string& archive_path);

// The keys the downloaded manifest announces (base64 lines), none when it
// announces none.
std::vector<std::string> AnnouncedKeys(const CUpdateManifest& manifest);

// Adds the keys to the program folder's trusted-keys.pub (those not in it
// yet), keeping what is there. False when the file cannot be written.
bool AddTrustedKeys(const CUpdateManifest& manifest, const std::vector<std::string>& keys);
