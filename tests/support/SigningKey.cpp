/*
 * Backs CTestSigningKey. MakeKeyPair writes a fresh pair under fixed file names and returns the
 * key id text. Sign reopens the secret key file for every signature and writes FILE.minisig with a
 * formatted trusted comment. The constructor relies on member order: m_id's initialiser fills
 * m_public and m_secret through references, and m_trusted then reads m_public.
 */
#include "tests/support/SigningKey.h"

#include <stdexcept>

#include "plinth/sign/Minisign.h"
#include "plinth/sign/Password.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"

namespace fs = std::filesystem;

namespace zel_test {

namespace {

std::string MakeKeyPair(const fs::path& folder, std::string& pub, std::string& sec) {
    fs::create_directories(folder);
    pub = (folder / "test-sign.pub").generic_string();
    sec = (folder / "test-sign.key").generic_string();
    // Removing a file that does not exist is not an error here; any other failure throws.
    fs::remove(pub);
    fs::remove(sec);
    const zel::sign::CSecretKey key = zel::sign::GenerateKeyPair();
    if (const auto written = zel::sign::WriteKeyPair(key, pub, sec, std::nullopt); !written) {
        throw std::runtime_error("test key pair: " + written.message);
    }
    // The mode is replaced with 0644, so a program run as another user can read the secret key as
    // well as the public one.
    fs::permissions(sec, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    return zel::sign::KeyIdText(key.id);
}

zel::sign::CSecretKey Open(const std::string& sec) {
    zel::sign::CSecretKey key;
    // The key is read from disk each time, so a signature always uses what the file holds now.
    if (const auto opened = zel::sign::OpenSecretKeyFile(sec, key); !opened) {
        throw std::runtime_error("test key: " + opened.message);
    }
    return key;
}

void Sign(const std::string& sec, const fs::path& file, const zel::sign::CTrustedComment& what) {
    const auto status =
        zel::sign::SignFile(Open(sec), file.generic_string(), file.generic_string() + ".minisig",
                            zel::sign::FormatTrustedComment(what));
    if (!status) {
        throw std::runtime_error("signing " + file.generic_string() + ": " + status.message);
    }
}

}  // namespace

CTestSigningKey::CTestSigningKey(const fs::path& folder)
    : m_id(MakeKeyPair(folder, m_public, m_secret)),
      m_trusted(zel::sign::kTrustedKeysEnvironment, m_public.c_str()) {}

void CTestSigningKey::SignPackage(const fs::path& file, std::string_view signed_name) const {
    Sign(m_secret, file,
         zel::sign::PackageComment(
             signed_name.empty() ? file.filename().generic_string() : std::string(signed_name), "",
             ""));
}

void CTestSigningKey::SignRelease(const fs::path& manifest, std::string_view version) const {
    // The version is the caller's argument and is not read from the manifest, so the two can be
    // made to disagree on purpose.
    Sign(m_secret, manifest,
         zel::sign::ReleaseComment(manifest.filename().generic_string(), version));
}

}  // namespace zel_test
