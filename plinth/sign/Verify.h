#pragma once
// Checking a signed file of this system in one call: the signature file is
// read and parsed, the key looked up among the trusted ones, the file's hash
// and the trusted comment verified, and the comment checked against what the
// caller expects (product, kind, file name).

#include <string>
#include <string_view>

#include "plinth/sign/Hash.h"
#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"

namespace zel::sign {

struct CVerified {
    std::string key_id;       // KeyIdText of the signing key
    CTrustedComment comment;  // the parsed trusted comment
};

// `kind` is kKindRelease or kKindPackage; `file_name` the name the signed file
// must have been signed under (empty: not checked).
CSignStatus VerifySignedHash(const Blake2b512& hash, const std::string& signature_path,
                             const CTrustedKeys& keys, std::string_view kind,
                             std::string_view file_name, CVerified* out = nullptr);
CSignStatus VerifySignedFile(const std::string& path, const std::string& signature_path,
                             const CTrustedKeys& keys, std::string_view kind,
                             std::string_view file_name, CVerified* out = nullptr);

// The usual place of a file's signature: FILE + ".minisig".
inline std::string SignaturePathFor(const std::string& path) {
    return path + ".minisig";
}

}  // namespace zel::sign
