#pragma once
// Signing releases for the tests as the publisher does: a key pair of the
// test's own in minisign's files, and a release folder (a manifest
// ZELUpDate.ini with one NAME.zip per entry beside it) given the SHA-256 of
// each archive and a detached signature ZELUpDate.ini.minisig.

#include <filesystem>
#include <string>
#include <string_view>

#include "plinth/sign/Minisign.h"

namespace zel_test {

class CReleaseKey {
public:
    // Makes a new key pair (without a password), written as NAME.pub and
    // NAME.key in the folder.
    CReleaseKey(const std::filesystem::path& folder, const std::string& name);

    const std::filesystem::path& PublicPath() const { return m_public; }
    const std::filesystem::path& SecretPath() const { return m_secret; }
    const zel::sign::CSecretKey& Secret() const { return m_key; }
    // The base64 line of the public key.
    std::string PublicLine() const;
    // Makes this key the trusted one: ZEL_TRUSTED_KEYS names its public file.
    void Trust() const;

private:
    zel::sign::CSecretKey m_key;
    std::filesystem::path m_public;
    std::filesystem::path m_secret;
};

// Gives every entry of the folder's manifest whose archive is there its
// FileHash (unless it has one), then signs the manifest with the release's
// trusted comment (its file name and Version).
void SignRelease(const std::filesystem::path& folder, const CReleaseKey& key);

// Signs the file with the trusted comment given, into FILE.minisig.
void SignWithComment(const std::filesystem::path& file, const CReleaseKey& key,
                     std::string_view trusted_comment);

// The SHA-256 of the file in lower-case hex.
std::string Sha256Hex(const std::filesystem::path& file);

// Sets the manifest key to the value, in the first section of that name
// (added at the end when there is none); keeps the file's line ending.
void SetManifestKey(const std::filesystem::path& manifest, std::string_view section,
                    std::string_view key, std::string_view value);

}  // namespace zel_test
