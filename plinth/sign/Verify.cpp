/*
 * Checks a signed file in one of two ways: VerifySignedFile first computes the file's BLAKE2b hash
 * and then hands it to VerifySignedHash. VerifySignedHash reads the signature file, verifies the
 * hash against the trusted keys and checks the trusted comment against the expected kind and file
 * name. The result is filled in only when every step passes.
 */
#include "plinth/sign/Verify.h"

#include <cerrno>
#include <cstring>

namespace zel::sign {

CSignStatus VerifySignedHash(const Blake2b512& hash, const std::string& signature_path,
                             const CTrustedKeys& keys, std::string_view kind,
                             std::string_view file_name, CVerified* out) {
    // With no trusted key nothing could be verified, so this fails before the signature file is
    // opened.
    if (keys.Empty()) {
        return CSignStatus::Fail(SignError::kNoTrustedKey, "未配置签名公钥");
    }
    CSignature signature;
    if (CSignStatus status = ReadSignatureFile(signature_path, signature); !status) {
        return status;
    }
    if (CSignStatus status = VerifyHash(hash, signature, keys.Keys()); !status) {
        return status;
    }
    CTrustedComment comment;
    if (CSignStatus status =
            CheckTrustedComment(signature.trusted_comment, kind, file_name, &comment);
        !status) {
        return status;
    }
    // On any failure above, out is left untouched.
    if (out) {
        out->key_id = KeyIdText(signature.key_id);
        out->comment = std::move(comment);
    }
    return {};
}

CSignStatus VerifySignedFile(const std::string& path, const std::string& signature_path,
                             const CTrustedKeys& keys, std::string_view kind,
                             std::string_view file_name, CVerified* out) {
    // Checked here as well, so that no file is hashed when no key could verify it.
    if (keys.Empty()) {
        return CSignStatus::Fail(SignError::kNoTrustedKey, "未配置签名公钥");
    }
    const std::optional<Blake2b512> hash = Blake2bOfFile(path);
    if (!hash) {
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法读取 " + path + ":" + std::strerror(errno));
    }
    return VerifySignedHash(*hash, signature_path, keys, kind, file_name, out);
}

}  // namespace zel::sign
