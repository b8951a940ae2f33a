#pragma once
// The public keys whose signatures the programs accept, gathered from, in
// this order:
//   1. the keys built in at configure time (-DZEL_TRUSTED_KEYS=FILE[;FILE]);
//   2. the file "trusted-keys.pub" in the program folder (written by the
//      installation, never by a download);
//   3. the file named by the environment variable ZEL_TRUSTED_KEYS.
// Each source may hold several keys (see ParsePublicKeys). A key whose id is
// already known from an earlier source is skipped (the first stays). A source
// that cannot be read or is malformed adds no key and leaves a line in
// Problems(); a missing trusted-keys.pub is no problem.

#include <string>
#include <string_view>
#include <vector>

#include "plinth/sign/Minisign.h"

namespace zel::sign {

inline constexpr std::string_view kTrustedKeysFileName = "trusted-keys.pub";
inline constexpr const char* kTrustedKeysEnvironment = "ZEL_TRUSTED_KEYS";

// The keys built in at configure time (empty text when none were given).
std::string_view BuiltInTrustedKeys();

class CTrustedKeys {
public:
    // From the three sources; `program_folder` may be empty (no folder file),
    // `environment_file` null or empty (no variable).
    static CTrustedKeys Load(std::string_view built_in, const std::string& program_folder,
                             const char* environment_file);
    // The program's own: built-in keys, the folder's file, the variable.
    static CTrustedKeys ForProgram(const std::string& program_folder);

    const std::vector<CPublicKey>& Keys() const { return m_keys; }
    bool Empty() const { return m_keys.empty(); }
    const CPublicKey* Find(const KeyId& id) const;
    // Adds the keys of a text; false (with a line in Problems()) when it is
    // malformed. `source` names it in that line.
    bool AddText(std::string_view text, const std::string& source);
    // Adds the keys of a file; a missing file is a problem unless
    // `missing_ok`.
    bool AddFile(const std::string& path, bool missing_ok);
    // Chinese lines about sources that could not be used.
    const std::vector<std::string>& Problems() const { return m_problems; }
    // "4A705E17AB958B4E, ..." for messages.
    std::string IdsText() const;

private:
    std::vector<CPublicKey> m_keys;
    std::vector<std::string> m_problems;
};

}  // namespace zel::sign
