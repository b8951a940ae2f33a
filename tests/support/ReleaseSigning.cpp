/*
 * Test helpers that sign release folders the way the publisher does. CReleaseKey generates and
 * writes a key pair without a password and can point ZEL_TRUSTED_KEYS at its public file.
 * SetManifestKey edits the manifest's INI text in place. SignRelease first fills missing FileHash
 * entries with Sha256Hex of each archive, and only then signs the manifest, because the signature
 * covers the manifest's final bytes.
 */
#include "tests/support/ReleaseSigning.h"

#include <stdexcept>

#include "manifest/ProfileReader.h"
#include "plinth/core/FileSystem.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/TrustedComment.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

namespace zel_test {

namespace fs = std::filesystem;

CReleaseKey::CReleaseKey(const fs::path& folder, const std::string& name)
    : m_key(zel::sign::GenerateKeyPair()),
      m_public(folder / (name + ".pub")),
      m_secret(folder / (name + ".key")) {
    fs::create_directories(folder);
    std::error_code ec;
    // Old files are removed first, with errors ignored, so a key made again under the same name in
    // the same folder replaces the earlier one.
    fs::remove(m_public, ec);
    fs::remove(m_secret, ec);
    if (!zel::sign::WriteKeyPair(m_key, Utf8FromPath(m_public), Utf8FromPath(m_secret),
                                 std::nullopt)) {
        throw std::runtime_error("cannot write the test key pair");
    }
}

std::string CReleaseKey::PublicLine() const {
    const std::string text = zel::sign::FormatPublicKey(m_key.PublicKey());
    // The text between the first and the second newline is the key line; the line before it is
    // skipped.
    const size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

void CReleaseKey::Trust() const {
    // Unlike CScopedEnv, nothing here restores the variable, so it stays set after the object is
    // gone.
    SetEnv("ZEL_TRUSTED_KEYS", Utf8FromPath(m_public).c_str());
}

std::string Sha256Hex(const fs::path& file) {
    const auto hash = zel::sign::Sha256OfFile(Utf8FromPath(file));
    // A file that cannot be hashed yields an empty string rather than an exception.
    return hash ? zel::sign::ToHex(*hash) : std::string();
}

void SetManifestKey(const fs::path& manifest, std::string_view section, std::string_view key,
                    std::string_view value) {
    std::string text = ReadFile(manifest);
    // A single CRLF anywhere in the text makes every added line end with CRLF.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string line = std::string(key) + "=" + std::string(value) + eol;
    const std::string header = "[" + std::string(section) + "]";
    // This is a plain substring search: the first place "[section]" appears counts as the header.
    // The new line goes directly under that header line.
    size_t at = text.find(header);
    if (at == std::string::npos) {
        // When the section is missing, it is appended at the end, after an unterminated last line
        // is closed.
        if (!text.empty() && text.back() != '\n') {
            text += eol;
        }
        text += header + eol + line;
    } else {
        at = text.find('\n', at);
        at = at == std::string::npos ? text.size() : at + 1;
        // A header on an unterminated last line gets a line ending first. For example, "[A]"
        // becomes "[A]\nkey=v\n" when key is "key" and value is "v".
        if (at == text.size() && !text.empty() && text.back() != '\n') {
            text += eol;
            at = text.size();
        }
        text.insert(at, line);
    }
    WriteFile(manifest, text);
}

void SignWithComment(const fs::path& file, const CReleaseKey& key,
                     std::string_view trusted_comment) {
    const auto status = zel::sign::SignFile(key.Secret(), Utf8FromPath(file),
                                            Utf8FromPath(file) + ".minisig", trusted_comment);
    if (!status) {
        throw std::runtime_error("cannot sign " + Utf8FromPath(file) + ": " + status.message);
    }
}

void SignRelease(const fs::path& folder, const CReleaseKey& key) {
    const fs::path manifest = folder / "ZELUpDate.ini";
    // The manifest is parsed once. Hashes written by SetManifestKey in the loop therefore do not
    // change the HasKey checks, and each index i pairs FileName{i} with FileHash{i}.
    const CProfileFile profile = CProfileFile::Load(Utf8FromPath(manifest));
    // A missing FileCount gives 0 entries, so only the signing step runs.
    const int count = profile.GetInt("System", "FileCount", 0);
    for (int i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        const fs::path archive =
            folder / PathFromUtf8(profile.GetString("FileInfo", "FileName" + index, "") + ".zip");
        // An entry whose NAME.zip is not a regular file in the folder gets no hash.
        if (!profile.HasKey("FileInfo", "FileHash" + index) && fs::is_regular_file(archive)) {
            SetManifestKey(manifest, "FileInfo", "FileHash" + index, Sha256Hex(archive));
        }
    }
    const std::string version = profile.GetString("System", "Version", "");
    // The trusted comment binds the signature to the name ZELUpDate.ini and to the Version read
    // before the hashes were added.
    SignWithComment(
        manifest, key,
        zel::sign::FormatTrustedComment(zel::sign::ReleaseComment("ZELUpDate.ini", version)));
}

}  // namespace zel_test
