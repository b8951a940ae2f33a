#pragma once
// Ed25519 signatures and keys in minisign's file formats.
//
// Public key file:   "untrusted comment: ..." line, then base64 of
//                    "Ed" + key id (8 bytes) + public key (32 bytes).
// Secret key file:   "untrusted comment: ..." line, then base64 of
//                    "Ed" + kdf ("Sc" scrypt, or two zero bytes: not
//                    encrypted) + "B2" + salt (32) + opslimit (8, LE) +
//                    memlimit (8, LE) + [key id (8) + secret key (64) +
//                    BLAKE2b-256 checksum (32)], the bracket XOR-ed with the
//                    scrypt stream of the password when encrypted.
// Signature (FILE.minisig): "untrusted comment: ..." line, base64 of "ED" +
//                    key id + Ed25519 signature of the file's BLAKE2b-512
//                    hash, "trusted comment: ..." line, base64 of the global
//                    signature over signature + trusted comment.
//
// Only prehashed ("ED") signatures are made and accepted. No function throws:
// each failure comes back as a CSignStatus with its code and a message in
// Chinese, fit to be shown to the user.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/sign/Hash.h"

namespace zel::sign {

enum class SignError {
    kOk,
    kMalformedSignature,   // not a prehashed minisign signature, or cut off
    kMalformedKey,         // not a minisign public or secret key
    kUnknownKey,           // signed by a key that is not trusted
    kBadSignature,         // the file is not what was signed
    kBadGlobalSignature,   // the trusted comment was changed after signing
    kWrongPassword,        // the secret key's password does not open it
    kNoTrustedKey,         // no trusted key at all
    kWrongTrustedComment,  // signed, but for another product, kind or file
    kFileError,            // a file could not be read or written
};

struct CSignStatus {
    SignError code = SignError::kOk;
    std::string message;  // Chinese, empty when ok

    bool Ok() const { return code == SignError::kOk; }
    explicit operator bool() const { return Ok(); }
    static CSignStatus Fail(SignError code, std::string message) {
        return {code, std::move(message)};
    }
};

using KeyId = std::array<std::uint8_t, 8>;

// The key id as minisign shows it: the 8 bytes read as a little-endian
// number, in upper-case hexadecimal digits without leading zeros
// ("4A705E17AB958B4E"; an id whose top digit is 0 has 15 digits or fewer).
std::string KeyIdText(const KeyId& id);

struct CPublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
    std::string comment;  // the untrusted comment, without its prefix
};

// One key: an optional "untrusted comment:" line and the base64 line.
CSignStatus ParsePublicKey(std::string_view text, CPublicKey& out);
// A keys file: any number of keys, each an optional "untrusted comment:" line
// followed by its base64 line; blank lines are ignored. Any other line makes
// the whole text malformed (nothing is returned then).
CSignStatus ParsePublicKeys(std::string_view text, std::vector<CPublicKey>& out);
// The public key file's text, two lines ending in "\n".
std::string FormatPublicKey(const CPublicKey& key);

// A secret key, opened (decrypted). Its bytes are wiped when it goes.
class CSecretKey {
public:
    CSecretKey() = default;
    ~CSecretKey();
    CSecretKey(const CSecretKey& other) = default;
    CSecretKey& operator=(const CSecretKey& other) = default;

    KeyId id{};
    std::array<std::uint8_t, 64> key{};  // libsodium's Ed25519 secret key

    CPublicKey PublicKey() const;
};

// Whether a secret key file's text says the key is encrypted with a password
// (false also for text that is no secret key: OpenSecretKey then says why).
bool IsSecretKeyEncrypted(std::string_view text);
// Opens a secret key. `password` is asked only for an encrypted key; when it
// gives nothing, that is a wrong password.
CSignStatus OpenSecretKey(std::string_view text,
                          const std::function<std::optional<std::string>()>& password,
                          CSecretKey& out);

// Limits of the scrypt key derivation for a password-protected secret key.
// minisign uses the "sensitive" limits (1 GiB); tests may take less.
struct CKdfLimits {
    std::uint64_t opslimit = 33554432;
    std::uint64_t memlimit = 1073741824;
};
// A new key pair with a random key id.
CSecretKey GenerateKeyPair();
// The secret key file's text; encrypted when a password is given.
std::string FormatSecretKey(const CSecretKey& key, const std::optional<std::string>& password,
                            CKdfLimits limits = {});
// Writes both files (mode 0600 for the secret one); refuses to overwrite
// either.
CSignStatus WriteKeyPair(const CSecretKey& key, const std::string& public_path,
                         const std::string& secret_path, const std::optional<std::string>& password,
                         CKdfLimits limits = {});

struct CSignature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string untrusted_comment;
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Largest .minisig file accepted.
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;

CSignStatus ParseSignature(std::string_view text, CSignature& out);
std::string FormatSignature(const CSignature& signature);

// Signs a BLAKE2b-512 hash (prehashed). The trusted comment is one line.
CSignature SignHash(const CSecretKey& key, const Blake2b512& hash, std::string_view trusted_comment,
                    std::string_view untrusted_comment = "signature from zhixingxia secret key");
// Signs a file and writes the signature beside it as SIGNATURE_PATH (usually
// FILE + ".minisig"), replacing what was there.
CSignStatus SignFile(const CSecretKey& key, const std::string& path,
                     const std::string& signature_path, std::string_view trusted_comment);

// Checks a signature against a file's hash with the key it names. The key is
// looked up in `keys` by id.
CSignStatus VerifyHash(const Blake2b512& hash, const CSignature& signature,
                       const std::vector<CPublicKey>& keys);

// Reads a .minisig file (at most kMaxSignatureFileBytes).
CSignStatus ReadSignatureFile(const std::string& path, CSignature& out);

}  // namespace zel::sign
