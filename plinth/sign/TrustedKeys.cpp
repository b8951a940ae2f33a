/*
 * Gathers the public keys the programs trust from built-in text, a keys file in the program folder
 * and a file named by an environment variable, read in that order into one list where the first
 * key seen with a given id wins. AddFile checks the file's size, reads it whole and passes it to
 * AddText, which parses it with ParsePublicKeys and appends each key that Find does not already
 * know. A failing source is recorded as a line in the problems list and loading goes on with the
 * next source.
 */
#include "plinth/sign/TrustedKeys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Paths.h"

#include "plinth/sign/BuiltInKeys.h"

namespace zel::sign {

namespace {
// A keys file larger than this is no keys file.
constexpr std::uintmax_t kMaxKeysFileBytes = 1 << 20;
}  // namespace

std::string_view BuiltInTrustedKeys() {
    return kBuiltInTrustedKeysText;
}

CTrustedKeys CTrustedKeys::Load(std::string_view built_in, const std::string& program_folder,
                                const char* environment_file) {
    CTrustedKeys keys;
    // Empty built-in text is skipped, so it leaves no problem line.
    if (!built_in.empty()) {
        keys.AddText(built_in, "内置公钥");
    }
    if (!program_folder.empty()) {
        // Passing true makes a missing folder file silent; any other error reading it still leaves
        // a problem line.
        keys.AddFile(Utf8FromPath(PathFromUtf8(program_folder) / kTrustedKeysFileName), true);
    }
    // The variable's file comes last, so its keys never replace earlier ones with the same id, and
    // it is read with missing_ok false, so a named file that does not exist is reported.
    if (environment_file && *environment_file) {
        keys.AddFile(environment_file, false);
    }
    return keys;
}

CTrustedKeys CTrustedKeys::ForProgram(const std::string& program_folder) {
    const std::string environment_file = GetEnvironmentPath(kTrustedKeysEnvironment);
    return Load(BuiltInTrustedKeys(), program_folder, environment_file.c_str());
}

const CPublicKey* CTrustedKeys::Find(const KeyId& id) const {
    for (const CPublicKey& key : m_keys) {
        if (key.id == id) {
            return &key;
        }
    }
    return nullptr;
}

bool CTrustedKeys::AddText(std::string_view text, const std::string& source) {
    std::vector<CPublicKey> parsed;
    // On failure the whole text is dropped, including any keys that did parse.
    if (CSignStatus status = ParsePublicKeys(text, parsed); !status) {
        m_problems.push_back(source + ":" + status.message);
        return false;
    }
    for (CPublicKey& key : parsed) {
        // Find also sees keys added earlier from this same text, so a text that repeats an id
        // keeps only its first copy.
        if (!Find(key.id)) {
            m_keys.push_back(std::move(key));
        }
    }
    return true;
}

bool CTrustedKeys::AddFile(const std::string& path, bool missing_ok) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(PathFromUtf8(path), ec);
    if (ec) {
        if (missing_ok && ec == std::errc::no_such_file_or_directory) {
            return true;
        }
        m_problems.push_back("无法读取公钥文件 " + path + ":" + ec.message());
        return false;
    }
    // The limit is 1 << 20, that is 1048576 bytes; a file of exactly that size is still read.
    if (size > kMaxKeysFileBytes) {
        m_problems.push_back("公钥文件 " + path + " 过大");
        return false;
    }
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened leaves the stream failed without eof, so it is reported
    // here.
    if (!in.good() && !in.eof()) {
        m_problems.push_back("无法读取公钥文件 " + path);
        return false;
    }
    return AddText(text, path);
}

std::string CTrustedKeys::IdsText() const {
    std::string out;
    for (const CPublicKey& key : m_keys) {
        // The separator goes before every id but the first, giving "A, B" for two keys and an
        // empty string for none.
        if (!out.empty()) {
            out += ", ";
        }
        out += KeyIdText(key.id);
    }
    return out;
}

}  // namespace zel::sign
