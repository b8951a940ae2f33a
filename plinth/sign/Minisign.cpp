/*
 * Reads and writes minisign public keys, secret keys and prehashed signatures, and signs and
 * checks BLAKE2b-512 file hashes with Ed25519 through libsodium. Text is split into lines, and
 * base64 lines are decoded into fixed-size byte layouts whose offsets are the constants below.
 * Secret-key bytes live in CWipedBytes buffers so every early return wipes them. Signing builds a
 * CSignature with SignHash, and FormatSignature and ParseSignature turn it to and from text.
 * Checking pairs ReadSignatureFile with VerifyHash, which finds the key by id in the trusted list.
 * libsodium is started lazily by InitSodium before any use of its encoders, hashes or signatures.
 */
#include "plinth/sign/Minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plinth/core/FileSystem.h"

namespace zel::sign {

namespace {

// Prefixes are matched with the trailing space included, so "untrusted comment:" with nothing
// after the colon is not a comment line.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Longest accepted comment lines, prefix included; ParsePublicKeys and ParseSignature reject
// longer ones.
constexpr std::size_t kMaxUntrustedLine = 1024;
constexpr std::size_t kMaxTrustedLine = 8192;

// Byte sizes of the decoded base64 lines: two algorithm bytes, then the key id, then the key or
// signature. 2 + 8 + 32 = 42 bytes for a public key and 2 + 8 + 64 = 74 bytes for a signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// The key id, secret key and checksum block: 8 + 64 + 32 = 104 bytes. This is the part that
// scrypt's stream is XOR-ed over.
constexpr std::size_t kKeynumSkBytes = 8 + 64 + 32;
// Algorithm, kdf and checksum tags, then the 32-byte salt, the two 8-byte limits and the 104-byte
// block: 158 bytes in all.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + kKeynumSkBytes;

// Offsets in the secret key's bytes.
constexpr std::size_t kSkKdf = 2;
// Each offset is the sum of the fields before it: 2 + 2 = 4 for the checksum tag, 6 for the salt,
// 6 + 32 = 38 for opslimit, 46 for memlimit, and 54 for the key id block.
constexpr std::size_t kSkChk = 4;
constexpr std::size_t kSkSalt = 6;
constexpr std::size_t kSkOps = 38;
constexpr std::size_t kSkMem = 46;
constexpr std::size_t kSkKeynum = 54;

// sodium_init returns 0, or 1 when already done, and -1 on failure. The function-local static runs
// it once and keeps that result for every later call.
bool InitSodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Splits text into lines, "\n" or "\r\n" ended; a last line without an end
// counts too.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // The returned views point into `text`, so the caller's text must outlive them.
    std::vector<std::string_view> lines;
    // Empty text gives no lines. "a\n" gives just "a", because the loop ends once the prefix is
    // removed and nothing is left. "a\n\nb" gives "a", "" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one '\r' is stripped, and only right before the '\n' or at the end of text, so a
        // "\r\n" file reads like a "\n" file.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsBlank(std::string_view line) {
    // True for an empty line too, since find_first_not_of then finds nothing.
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view TrimEnd(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// Decodes base64 of exactly `size` bytes; false for anything else.
bool DecodeBase64(std::string_view text, std::uint8_t* out, std::size_t size) {
    // Trailing spaces and tabs are dropped, so a key line with padding at its end still decodes.
    // Leading ones are not dropped and make the decode fail.
    text = TrimEnd(text);
    if (!InitSodium() || text.empty()) {
        return false;
    }
    std::size_t written = 0;
    const char* end = nullptr;
    // A nullptr ignore set means any non-base64 character stops decoding. The check below that
    // `end` reached the last character rejects such text. Text holding more than `size` bytes
    // fails inside the call, and text holding fewer fails on `written`.
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return written == size && end == text.data() + text.size();
}

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
    InitSodium();
    // The encoded length includes the terminating NUL. The strlen-based resize drops it, so the
    // string holds only the base64 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::uint64_t LoadLe64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Builds the value from the highest byte down, so p[0] is the least significant. Bytes 01 02
    // 00 00 00 00 00 00 give 0x0201 = 513.
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

void StoreLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        // The inverse of LoadLe64: byte i gets bits 8*i to 8*i+7 of v.
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The checksum of a secret key: BLAKE2b-256 of "Ed" + key id + secret key.
std::array<std::uint8_t, 32> SecretKeyChecksum(const std::uint8_t* keynum_sk) {
    // The 32-byte BLAKE2b output with no key, over 2 + 72 bytes. The 32 checksum bytes that follow
    // keynum_sk are not hashed, so the checksum can be stored right after what it covers.
    std::array<std::uint8_t, 32> chk{};
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, chk.size());
    crypto_generichash_blake2b_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_blake2b_update(&state, keynum_sk, 8 + 64);
    crypto_generichash_blake2b_final(&state, chk.data(), chk.size());
    return chk;
}

// Bytes that are wiped when they go.
class CWipedBytes {
public:
    // The vector starts zero-filled at the requested size. The size never changes, so the
    // destructor wipes every byte that was ever used.
    explicit CWipedBytes(std::size_t size) : m_bytes(size) {}
    ~CWipedBytes() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    // Copying is deleted so that one buffer, wiped once, holds each secret. A copy would leave
    // unwiped bytes behind.
    CWipedBytes(const CWipedBytes&) = delete;
    CWipedBytes& operator=(const CWipedBytes&) = delete;
    std::uint8_t* data() { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The base64 line of a secret key file (the first line that is not a
// comment).
std::optional<std::string_view> SecretKeyLine(std::string_view text) {
    // Skips blank lines and untrusted comments and returns the first other line without checking
    // it. The view points into `text`.
    for (std::string_view line : SplitLines(text)) {
        if (line.starts_with(kUntrustedPrefix) || IsBlank(line)) {
            continue;
        }
        return line;
    }
    return std::nullopt;
}

bool WriteNewFile(const std::string& path, std::string_view text, int mode) {
    // O_EXCL makes creation fail when `path` already exists, so an existing file is never
    // truncated or overwritten. `mode` applies only to the newly created file.
    const int fd = OpenFd(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // Writes may be partial, so the loop resumes at `done` until the whole text is written.
        const auto put = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        // A write interrupted by a signal is retried. Any other error, or a write of zero bytes,
        // closes the descriptor and deletes the partly written file so no truncated key or
        // signature is left.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ::close(fd);
            RemoveFile(path);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    // The data is synced before close, and a failure of either removes the file, so a true return
    // means the full text was written and synced.
    if (!SyncFd(fd) || ::close(fd) != 0) {
        RemoveFile(path);
        return false;
    }
    return true;
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
    // 16 hexadecimal digits of a 64-bit value plus the NUL fit in 17 bytes. "%llX" prints no
    // leading zeros, so an id whose last byte is 0 prints with 14 digits or fewer.
    char text[17];
    std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(LoadLe64(id.data())));
    return text;
}

CSignStatus ParsePublicKeys(std::string_view text, std::vector<CPublicKey>& out) {
    // Keys collect in a local vector and reach `out` only when the whole text parsed, so on
    // failure `out` keeps its old contents. Empty or all-blank text succeeds with no keys.
    std::vector<CPublicKey> keys;
    std::optional<std::string> comment;
    int line_number = 0;
    for (std::string_view line : SplitLines(text)) {
        // Counted before the blank check, so the number in a message is the 1-based line in the
        // file, blank lines included.
        ++line_number;
        if (IsBlank(line)) {
            continue;
        }
        if (line.starts_with(kUntrustedPrefix)) {
            if (line.size() > kMaxUntrustedLine) {
                return CSignStatus::Fail(SignError::kMalformedKey,
                                         "公钥第 " + std::to_string(line_number) + " 行的注释过长");
            }
            // Kept for the next key line only. A second comment line replaces the first, and a
            // comment with no key after it is dropped.
            comment = std::string(line.substr(kUntrustedPrefix.size()));
            continue;
        }
        std::uint8_t bytes[kPublicKeyBytes];
        // Any line that is neither blank nor a comment must be a 42-byte key. Otherwise the whole
        // text fails.
        if (!DecodeBase64(line, bytes, sizeof(bytes))) {
            return CSignStatus::Fail(
                SignError::kMalformedKey,
                "公钥第 " + std::to_string(line_number) + " 行不是 minisign 格式的公钥");
        }
        if (bytes[0] != 'E' || bytes[1] != 'd') {
            return CSignStatus::Fail(
                SignError::kMalformedKey,
                "公钥第 " + std::to_string(line_number) + " 行的算法不是 Ed25519");
        }
        CPublicKey key;
        std::memcpy(key.id.data(), bytes + 2, 8);
        std::memcpy(key.key.data(), bytes + 10, 32);
        // A key with no comment line before it gets an empty comment. The reset keeps one comment
        // from applying to two keys.
        key.comment = comment.value_or("");
        comment.reset();
        keys.push_back(std::move(key));
    }
    out = std::move(keys);
    return {};
}

CSignStatus ParsePublicKey(std::string_view text, CPublicKey& out) {
    std::vector<CPublicKey> keys;
    if (CSignStatus status = ParsePublicKeys(text, keys); !status) {
        return status;
    }
    // Zero keys and more than one key fail with different messages. Exactly one is required, even
    // though ParsePublicKeys accepts any count.
    if (keys.size() != 1) {
        return CSignStatus::Fail(SignError::kMalformedKey,
                                 keys.empty() ? "公钥文件中没有公钥" : "公钥文件中有不止一个公钥");
    }
    out = std::move(keys.front());
    return {};
}

std::string FormatPublicKey(const CPublicKey& key) {
    // The remaining 40 bytes start at zero and are filled in below, the id at offset 2 and the key
    // at offset 10, matching ParsePublicKeys.
    std::uint8_t bytes[kPublicKeyBytes] = {'E', 'd'};
    std::memcpy(bytes + 2, key.id.data(), 8);
    std::memcpy(bytes + 10, key.key.data(), 32);
    // An empty comment is replaced by "minisign public key " plus the id from KeyIdText.
    const std::string comment =
        key.comment.empty() ? "minisign public key " + KeyIdText(key.id) : key.comment;
    return std::string(kUntrustedPrefix) + comment + "\n" + EncodeBase64(bytes, sizeof(bytes)) +
           "\n";
}

CSecretKey::~CSecretKey() {
    // Only the 64 secret bytes are wiped. The key id is not.
    sodium_memzero(key.data(), key.size());
}

CPublicKey CSecretKey::PublicKey() const {
    CPublicKey pk;
    pk.id = id;
    // A libsodium Ed25519 secret key holds its public key in its last 32 bytes, and this call
    // takes it from there.
    crypto_sign_ed25519_sk_to_pk(pk.key.data(), key.data());
    return pk;
}

bool IsSecretKeyEncrypted(std::string_view text) {
    const std::optional<std::string_view> line = SecretKeyLine(text);
    // Decoding happens into a wiped buffer because the line may hold an unencrypted secret key.
    CWipedBytes bytes(kSecretKeyBytes);
    if (!line || !DecodeBase64(*line, bytes.data(), bytes.size())) {
        return false;
    }
    // Only the kdf tag is looked at. Text that decodes to 158 bytes with "Sc" at offset 2 counts
    // as encrypted even if its other tags are wrong; OpenSecretKey checks those.
    return bytes.data()[kSkKdf] == 'S' && bytes.data()[kSkKdf + 1] == 'c';
}

CSignStatus OpenSecretKey(std::string_view text,
                          const std::function<std::optional<std::string>()>& password,
                          CSecretKey& out) {
    const std::optional<std::string_view> line = SecretKeyLine(text);
    CWipedBytes bytes(kSecretKeyBytes);
    std::uint8_t* b = bytes.data();
    // The decode must give exactly 158 bytes starting with "Ed".
    if (!line || !DecodeBase64(*line, b, bytes.size()) || b[0] != 'E' || b[1] != 'd') {
        return CSignStatus::Fail(SignError::kMalformedKey, "不是 minisign 格式的私钥");
    }
    // "B2", the BLAKE2b checksum tag, is the only checksum algorithm accepted.
    if (b[kSkChk] != 'B' || b[kSkChk + 1] != '2') {
        return CSignStatus::Fail(SignError::kMalformedKey, "私钥的校验算法不受支持");
    }
    const bool encrypted = b[kSkKdf] == 'S' && b[kSkKdf + 1] == 'c';
    // Only "Sc" or two zero bytes are accepted as the kdf tag. Anything else fails here, before a
    // password is asked for.
    if (!encrypted && (b[kSkKdf] != 0 || b[kSkKdf + 1] != 0)) {
        return CSignStatus::Fail(SignError::kMalformedKey, "私钥的加密算法不受支持");
    }
    std::uint8_t* keynum_sk = b + kSkKeynum;
    if (encrypted) {
        // The callback runs only for an encrypted key. An empty std::function, or one that returns
        // nothing, is reported as kWrongPassword.
        std::optional<std::string> pw = password ? password() : std::nullopt;
        if (!pw) {
            return CSignStatus::Fail(SignError::kWrongPassword, "私钥需要密码");
        }
        // The scrypt limits come from the file itself. Values the libsodium function refuses give
        // a nonzero rc, which is reported as malformed key data, not as a wrong password.
        const std::uint64_t ops = LoadLe64(b + kSkOps);
        const std::uint64_t mem = LoadLe64(b + kSkMem);
        CWipedBytes stream(kKeynumSkBytes);
        const int rc = crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), pw->data(), pw->size(), b + kSkSalt,
            static_cast<unsigned long long>(ops), static_cast<std::size_t>(mem));
        // The password copy is wiped as soon as the stream is derived, whether or not derivation
        // worked.
        sodium_memzero(pw->data(), pw->size());
        if (rc != 0) {
            return CSignStatus::Fail(SignError::kMalformedKey, "私钥的密钥派生参数无效");
        }
        // XOR with the same stream undoes the XOR from FormatSecretKey. It works in place inside
        // the wiped buffer and covers the id, the secret key and the stored checksum alike.
        for (std::size_t i = 0; i < kKeynumSkBytes; ++i) {
            keynum_sk[i] ^= stream.data()[i];
        }
    }
    // The checksum is recomputed from the decrypted id and key and compared with the decrypted
    // stored checksum. A wrong password garbles both, so they do not match.
    const std::array<std::uint8_t, 32> chk = SecretKeyChecksum(keynum_sk);
    const std::uint8_t* stored = keynum_sk + 8 + 64;
    // minisign leaves the checksum of a key without password at zero.
    bool zero = true;
    for (std::size_t i = 0; i < chk.size(); ++i) {
        zero = zero && stored[i] == 0;
    }
    const bool chk_ok = sodium_memcmp(chk.data(), stored, chk.size()) == 0;
    // Three cases. A matching checksum passes. An unencrypted key whose stored checksum is all
    // zero passes without a match. Any other mismatch fails, as a wrong password when the key is
    // encrypted and as corruption otherwise.
    if (!chk_ok && (encrypted || !zero)) {
        return encrypted ? CSignStatus::Fail(SignError::kWrongPassword, "私钥密码错误")
                         : CSignStatus::Fail(SignError::kMalformedKey, "私钥已损坏(校验和不符)");
    }
    CSecretKey key;
    // The id takes bytes 0 to 7 of the block and the secret key bytes 8 to 71; the checksum at 72
    // is not copied.
    std::memcpy(key.id.data(), keynum_sk, 8);
    std::memcpy(key.key.data(), keynum_sk + 8, 64);
    // The second half of an Ed25519 secret key is its public key: it must be
    // the one the seed gives.
    std::array<std::uint8_t, 32> seed_pk{};
    std::array<std::uint8_t, 64> check_sk{};
    // The first 32 bytes of the secret key are its seed. Regenerating the pair from them gives the
    // public half to compare with, and the regenerated secret key is wiped right after.
    crypto_sign_seed_keypair(seed_pk.data(), check_sk.data(), key.key.data());
    sodium_memzero(check_sk.data(), check_sk.size());
    if (sodium_memcmp(seed_pk.data(), key.key.data() + 32, 32) != 0) {
        return CSignStatus::Fail(SignError::kMalformedKey, "私钥已损坏");
    }
    // `out` gets a copy, and the local key is wiped by its destructor on every return.
    out = key;
    return {};
}

CSecretKey GenerateKeyPair() {
    InitSodium();
    CSecretKey key;
    // The id is random, not derived from the key, so two pairs will almost surely differ in id.
    randombytes_buf(key.id.data(), key.id.size());
    std::array<std::uint8_t, 32> pk{};
    // The public key is not kept: it is the second half of key.key, and PublicKey() takes it from
    // there.
    crypto_sign_keypair(pk.data(), key.key.data());
    return key;
}

std::string FormatSecretKey(const CSecretKey& key, const std::optional<std::string>& password,
                            CKdfLimits limits) {
    InitSodium();
    CWipedBytes bytes(kSecretKeyBytes);
    std::uint8_t* b = bytes.data();
    // Zeroing first leaves the kdf tag, salt and limits at zero for a key without password, which
    // is what OpenSecretKey reads as unencrypted.
    std::memset(b, 0, bytes.size());
    b[0] = 'E';
    b[1] = 'd';
    b[kSkChk] = 'B';
    b[kSkChk + 1] = '2';
    std::uint8_t* keynum_sk = b + kSkKeynum;
    std::memcpy(keynum_sk, key.id.data(), 8);
    std::memcpy(keynum_sk + 8, key.key.data(), 64);
    // The checksum is stored inside the 104-byte block before encryption, so the XOR below also
    // hides it. That is what lets OpenSecretKey tell a wrong password from a right one.
    const std::array<std::uint8_t, 32> chk = SecretKeyChecksum(keynum_sk);
    std::memcpy(keynum_sk + 72, chk.data(), chk.size());
    if (password) {
        b[kSkKdf] = 'S';
        b[kSkKdf + 1] = 'c';
        // A fresh 32-byte salt for each call, so the same key and password give different files
        // each time.
        randombytes_buf(b + kSkSalt, 32);
        // The limits go into the file, so OpenSecretKey later derives the same stream with them.
        StoreLe64(b + kSkOps, limits.opslimit);
        StoreLe64(b + kSkMem, limits.memlimit);
        CWipedBytes stream(kKeynumSkBytes);
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(),
                                               password->size(), b + kSkSalt,
                                               static_cast<unsigned long long>(limits.opslimit),
                                               static_cast<std::size_t>(limits.memlimit)) != 0) {
            // An empty string means scrypt refused the limits. WriteKeyPair treats it as failure,
            // and no valid key text is ever empty.
            return {};
        }
        for (std::size_t i = 0; i < kKeynumSkBytes; ++i) {
            keynum_sk[i] ^= stream.data()[i];
        }
    }
    // The comment follows only from whether a password was given.
    const std::string comment = password ? "minisign encrypted secret key" : "minisign secret key";
    return std::string(kUntrustedPrefix) + comment + "\n" + EncodeBase64(b, bytes.size()) + "\n";
}

CSignStatus WriteKeyPair(const CSecretKey& key, const std::string& public_path,
                         const std::string& secret_path, const std::optional<std::string>& password,
                         CKdfLimits limits) {
    const std::string secret_text = FormatSecretKey(key, password, limits);
    // An empty text means encryption failed, and no file has been created at that point.
    if (secret_text.empty()) {
        return CSignStatus::Fail(SignError::kFileError, "无法用这些参数加密私钥");
    }
    // The secret key is written first with mode 0600. If it already exists, WriteNewFile fails and
    // nothing is removed, so an old key survives.
    if (!WriteNewFile(secret_path, secret_text, 0600)) {
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法写入私钥文件 " + secret_path + ":" + std::strerror(errno));
    }
    if (!WriteNewFile(public_path, FormatPublicKey(key.PublicKey()), 0644)) {
        // errno is saved before RemoveFile, which can change it. Removing the new secret file
        // means a failed call leaves neither file.
        const int saved = errno;
        RemoveFile(secret_path);
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法写入公钥文件 " + public_path + ":" + std::strerror(saved));
    }
    return {};
}

CSignStatus ParseSignature(std::string_view text, CSignature& out) {
    auto malformed = [](std::string why) {
        return CSignStatus::Fail(SignError::kMalformedSignature, "签名文件格式错误:" + why);
    };
    // The size is checked before any splitting, so oversized input is turned away cheaply.
    if (text.size() > kMaxSignatureFileBytes) {
        return malformed("文件过大");
    }
    std::vector<std::string_view> lines = SplitLines(text);
    // Only trailing blank lines are dropped. A blank line between the four lines counts as one of
    // them and leads to a line-count or format error.
    while (!lines.empty() && IsBlank(lines.back())) {
        lines.pop_back();
    }
    if (lines.size() != 4) {
        return malformed(lines.size() < 4 ? "内容不完整" : "多出了内容");
    }
    if (!lines[0].starts_with(kUntrustedPrefix) || lines[0].size() > kMaxUntrustedLine) {
        return malformed("第一行不是注释");
    }
    std::uint8_t sig[kSignatureBytes];
    if (!DecodeBase64(lines[1], sig, sizeof(sig))) {
        return malformed("签名行无法解码");
    }
    // The legacy "Ed" form, which signs the file itself rather than its hash, gets its own
    // message. Only "ED" is accepted.
    if (sig[0] == 'E' && sig[1] == 'd') {
        return malformed("不接受未预先散列的旧式签名");
    }
    if (sig[0] != 'E' || sig[1] != 'D') {
        return malformed("签名算法不受支持");
    }
    // The trusted comment line is checked only for its prefix and length here. Its content is
    // checked by CheckTrustedComment in TrustedComment.cpp.
    if (!lines[2].starts_with(kTrustedPrefix) || lines[2].size() > kMaxTrustedLine) {
        return malformed("缺少可信注释");
    }
    CSignature result;
    // The global signature must decode to exactly 64 bytes.
    if (!DecodeBase64(lines[3], result.global_signature.data(), result.global_signature.size())) {
        return malformed("全局签名行无法解码");
    }
    std::memcpy(result.key_id.data(), sig + 2, 8);
    std::memcpy(result.signature.data(), sig + 10, 64);
    result.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
    result.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    // `out` is assigned only once every line has passed.
    out = std::move(result);
    return {};
}

std::string FormatSignature(const CSignature& signature) {
    // "ED" marks a prehashed signature, the only kind ParseSignature accepts. The comments are
    // written as stored, so they must already be single lines, as SignHash makes them.
    std::uint8_t sig[kSignatureBytes] = {'E', 'D'};
    std::memcpy(sig + 2, signature.key_id.data(), 8);
    std::memcpy(sig + 10, signature.signature.data(), 64);
    return std::string(kUntrustedPrefix) + signature.untrusted_comment + "\n" +
           EncodeBase64(sig, sizeof(sig)) + "\n" + std::string(kTrustedPrefix) +
           signature.trusted_comment + "\n" +
           EncodeBase64(signature.global_signature.data(), signature.global_signature.size()) +
           "\n";
}

CSignature SignHash(const CSecretKey& key, const Blake2b512& hash, std::string_view trusted_comment,
                    std::string_view untrusted_comment) {
    InitSodium();
    CSignature out;
    out.key_id = key.id;
    // Comments are single lines.
    out.trusted_comment =
        std::string(trusted_comment.substr(0, trusted_comment.find_first_of("\r\n")));
    out.untrusted_comment =
        std::string(untrusted_comment.substr(0, untrusted_comment.find_first_of("\r\n")));
    // The signed message is the 64-byte hash, not the file's bytes.
    crypto_sign_detached(out.signature.data(), nullptr, hash.data(), hash.size(), key.key.data());
    // The global signature covers the 64 signature bytes followed by the trusted comment's bytes,
    // so changing the comment or swapping in another signature makes it fail. VerifyHash rebuilds
    // the same byte string.
    std::string global(out.signature.begin(), out.signature.end());
    global += out.trusted_comment;
    crypto_sign_detached(out.global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         key.key.data());
    return out;
}

CSignStatus SignFile(const CSecretKey& key, const std::string& path,
                     const std::string& signature_path, std::string_view trusted_comment) {
    // errno, which Blake2bOfFile leaves set on failure, goes into the message.
    const std::optional<Blake2b512> hash = Blake2bOfFile(path);
    if (!hash) {
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法读取 " + path + ":" + std::strerror(errno));
    }
    const std::string text = FormatSignature(SignHash(key, *hash, trusted_comment));
    // The text goes first to a ".part" file and only a fully written one replaces signature_path,
    // so a failure never leaves a half-written signature there. Any leftover .part is removed
    // first because WriteNewFile refuses an existing file.
    const std::string part = signature_path + ".part";
    RemoveFile(part);
    if (!WriteNewFile(part, text, 0644) || !ReplaceFileWith(part, signature_path)) {
        const int saved = errno;
        RemoveFile(part);
        return CSignStatus::Fail(SignError::kFileError,
                                 "无法写入签名文件 " + signature_path + ":" + std::strerror(saved));
    }
    return {};
}

CSignStatus VerifyHash(const Blake2b512& hash, const CSignature& signature,
                       const std::vector<CPublicKey>& keys) {
    InitSodium();
    // An empty trust list gets its own code, kNoTrustedKey, separate from a signature by an
    // unknown key.
    if (keys.empty()) {
        return CSignStatus::Fail(SignError::kNoTrustedKey, "没有可信的签名公钥");
    }
    const CPublicKey* key = nullptr;
    // The first key with a matching id is used. A later key with the same id is never tried.
    for (const CPublicKey& k : keys) {
        if (k.id == signature.key_id) {
            key = &k;
            break;
        }
    }
    if (!key) {
        return CSignStatus::Fail(SignError::kUnknownKey,
                                 "签名所用的密钥 " + KeyIdText(signature.key_id) + " 不受信任");
    }
    // The hash signature is checked first, so a changed file is reported as kBadSignature even
    // when the comment was also changed.
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key->key.data()) != 0) {
        return CSignStatus::Fail(SignError::kBadSignature,
                                 "文件内容与签名不符(密钥 " + KeyIdText(key->id) + ")");
    }
    // The same byte string as in SignHash: the 64 signature bytes, then the trusted comment.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key->key.data()) != 0) {
        return CSignStatus::Fail(SignError::kBadGlobalSignature, "签名的可信注释已被改动");
    }
    return {};
}

CSignStatus ReadSignatureFile(const std::string& path, CSignature& out) {
    const int fd = OpenFd(path, O_RDONLY);
    if (fd < 0) {
        const int saved = errno;
        // A missing signature file is reported as kMalformedSignature, like an unusable one. Other
        // open errors are file errors with the system's message.
        return CSignStatus::Fail(
            saved == ENOENT ? SignError::kMalformedSignature : SignError::kFileError,
            saved == ENOENT ? "缺少签名文件 " + path
                            : "无法读取签名文件 " + path + ":" + std::strerror(saved));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof(buffer));
        // A read interrupted by a signal is retried. Any other error closes the descriptor and
        // fails.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int saved = errno;
            ::close(fd);
            return CSignStatus::Fail(SignError::kFileError,
                                     "无法读取签名文件 " + path + ":" + std::strerror(saved));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Reading stops once the text passes the limit, so at most one buffer beyond it is held.
        // ParseSignature then rejects it as too large.
        if (text.size() > kMaxSignatureFileBytes) {
            break;
        }
    }
    ::close(fd);
    return ParseSignature(text, out);
}

}  // namespace zel::sign
