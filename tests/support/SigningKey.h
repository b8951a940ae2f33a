#pragma once
// A signing key pair for a test: made in a folder (no password), its public
// key trusted through ZEL_TRUSTED_KEYS for the object's life (child processes
// inherit it), and helpers that sign packages and release manifests with it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempFolder.h"

namespace zel_test {

class CTestSigningKey {
public:
    // The files are FOLDER/test-sign.pub and FOLDER/test-sign.key, readable
    // by everyone (tests run programs as another user too).
    explicit CTestSigningKey(const std::filesystem::path& folder);
    CTestSigningKey(const CTestSigningKey&) = delete;
    CTestSigningKey& operator=(const CTestSigningKey&) = delete;

    const std::string& PublicKeyPath() const { return m_public; }
    const std::string& SecretKeyPath() const { return m_secret; }
    // "4A705E17AB958B4E"
    const std::string& KeyId() const { return m_id; }

    // Writes FILE.minisig: a package signature under the file's own name, or
    // under signed_name when given.
    void SignPackage(const std::filesystem::path& file, std::string_view signed_name = {}) const;
    // Writes MANIFEST.minisig: a release signature for the version.
    void SignRelease(const std::filesystem::path& manifest, std::string_view version) const;
    // The server option that makes zel-update-server sign its packages.
    std::vector<std::string> ServerOptions() const { return {"--sign-key", m_secret}; }

private:
    std::string m_public;
    std::string m_secret;
    std::string m_id;
    CScopedEnv m_trusted;
};

}  // namespace zel_test
