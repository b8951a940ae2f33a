/*
 * Turns a database file into an encrypted package image and back. An image holds a packed header
 * (a mark, a format version, Argon2id costs, a random salt and the secretstream header), then
 * chunks, each with a 4-byte little-endian length before its ciphertext. A key derived from the
 * password drives an XChaCha20-Poly1305 secretstream. The first chunk authenticates the header,
 * and the last chunk carries the final tag. Decryption checks the header and bounds its costs
 * before deriving the key, reads chunks up to the final tag, refuses trailing bytes and empties
 * the output on any failure.
 */
#include "tabula/PackageFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Key derivation: Argon2id with modest, fixed costs. The header carries them
// so a later version can raise them; a reader accepts only sane bounds so a
// forged header cannot make it spend unbounded time or memory.
constexpr uint64_t kOpsLimit = 3;
// 8 MiB of memory for Argon2id, written into each header as the cost to use.
constexpr uint64_t kMemLimit = 8u * 1024 * 1024;
constexpr uint64_t kMaxOpsLimit = 10;
// 64 MiB is the most a header may ask for; larger values are refused before any derivation starts.
constexpr uint64_t kMaxMemLimit = 64u * 1024 * 1024;

using Stream = crypto_secretstream_xchacha20poly1305_state;
constexpr size_t kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// The bytes each chunk gains from encryption, so a ciphertext buffer needs the chunk size plus
// this.
constexpr size_t kABytes = crypto_secretstream_xchacha20poly1305_ABYTES;

#pragma pack(push, 1)
// Packed, so sizeof is exactly the sum of its fields; the struct's bytes are written, read back
// and authenticated as additional data directly.
struct FileHeader {
    char magic[8];
    uint8_t version[4];   // little-endian
    uint8_t opslimit[8];  // little-endian
    uint8_t memlimit[8];  // little-endian, bytes
    uint8_t salt[crypto_pwhash_SALTBYTES];
    uint8_t stream[kStreamHeaderBytes];
};
#pragma pack(pop)

// Example: v = 0x0102 with 4 bytes gives 02 01 00 00; bits above the requested width are dropped.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Reads from the highest byte down, so 02 01 00 00 gives back 0x0102.
uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) {
            std::fclose(f);
        }
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// It always returns false, so callers can write return Fail(...).
bool Fail(std::string* error, const char* text) {
    if (error) {
        *error = text;
    }
    return false;
}

bool DeriveKey(uint8_t* key, std::string_view password, const uint8_t* salt, uint64_t ops,
               uint64_t mem) {
    return crypto_pwhash(key, crypto_secretstream_xchacha20poly1305_KEYBYTES, password.data(),
                         password.size(), salt, ops, static_cast<size_t>(mem),
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

bool EncryptPackageImage(const std::string& db_path, const std::string& out_path,
                         std::string_view password, std::string* error) {
    if (sodium_init() < 0) {
        return Fail(error, "the cryptography library cannot start");
    }
    File in(std::fopen(db_path.c_str(), "rb"));
    if (!in) {
        return Fail(error, "cannot read the database file");
    }
    // The output is opened only after the input, so a missing database creates no image file.
    File out(std::fopen(out_path.c_str(), "wb"));
    if (!out) {
        return Fail(error, "cannot write the package image");
    }
    FileHeader header{};
    std::memcpy(header.magic, kPackageMagic, sizeof header.magic);
    PutLe(header.version, kPackageVersion, 4);
    PutLe(header.opslimit, kOpsLimit, 8);
    PutLe(header.memlimit, kMemLimit, 8);
    // A fresh salt for each image means the same password derives a different key every time.
    randombytes_buf(header.salt, sizeof header.salt);

    std::array<uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
    if (!DeriveKey(key.data(), password, header.salt, kOpsLimit, kMemLimit)) {
        return Fail(error, "key derivation failed");
    }
    Stream state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, header.stream, key.data());
    // The key is wiped as soon as the stream state is initialised, since the state carries
    // everything later pushes need.
    sodium_memzero(key.data(), key.size());
    if (std::fwrite(&header, sizeof header, 1, out.get()) != 1) {
        return Fail(error, "cannot write the package image");
    }

    std::vector<uint8_t> plain(kPackageChunkSize);
    std::vector<uint8_t> cipher(kPackageChunkSize + kABytes);
    bool first = true;
    for (;;) {
        // For an empty database the first read gives 0 and the peek hits EOF, so the image holds
        // one empty final chunk of kABytes bytes.
        size_t n = std::fread(plain.data(), 1, plain.size(), in.get());
        if (std::ferror(in.get())) {
            return Fail(error, "cannot read the database file");
        }
        // Peek whether this is the last chunk, so that it carries the final tag.
        int c = std::fgetc(in.get());
        // Example: for an input exactly two chunks long, the second read fills the buffer and the
        // peek hits EOF, so that chunk is final and no empty chunk follows it.
        bool last = c == EOF;
        if (!last) {
            // The peeked byte is pushed back so the next fread starts with it.
            std::ungetc(c, in.get());
        }
        unsigned long long clen = 0;
        // The first chunk authenticates the header as additional data.
        crypto_secretstream_xchacha20poly1305_push(
            &state, cipher.data(), &clen, plain.data(), n,
            first ? reinterpret_cast<const uint8_t*>(&header) : nullptr, first ? sizeof header : 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        first = false;
        uint8_t len[4];
        // clen is n + kABytes, at most the chunk size plus kABytes, so it fits the 4-byte prefix.
        PutLe(len, clen, 4);
        if (std::fwrite(len, 4, 1, out.get()) != 1 ||
            std::fwrite(cipher.data(), 1, clen, out.get()) != clen) {
            return Fail(error, "cannot write the package image");
        }
        if (last) {
            break;
        }
    }
    // Flushing here surfaces buffered write errors before success is reported.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
        return Fail(error, "cannot write the package image");
    }
    return true;
}

namespace {

// Reads and checks the header of a package and starts the decryption stream
// with the key derived from the password. Empty on success, else the reason.
std::string OpenPackageStream(FILE* in, std::string_view password, FileHeader& header,
                              Stream& state) {
    const size_t got = std::fread(&header, 1, sizeof header, in);
    // The mark is checked before the length, so a short file that starts wrong is called not a
    // package rather than cut short.
    if (got < sizeof header.magic ||
        std::memcmp(header.magic, kPackageMagic, sizeof header.magic) != 0) {
        return "it is not a material package (it does not begin with the package mark ZELPKG)";
    }
    if (got < sizeof header) {
        return "it is cut short (the file ends inside the package header)";
    }
    if (const uint64_t version = GetLe(header.version, 4); version != kPackageVersion) {
        return "it is a package of format version " + std::to_string(version) +
               ", which this program does not read (it reads version " +
               std::to_string(kPackageVersion) + ")";
    }
    const uint64_t ops = GetLe(header.opslimit, 8);
    const uint64_t mem = GetLe(header.memlimit, 8);
    // The costs this writer uses, 3 and 8 MiB, lie inside these bounds; the lower ends are the
    // library's minimums.
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > kMaxOpsLimit ||
        mem < crypto_pwhash_MEMLIMIT_MIN || mem > kMaxMemLimit) {
        return "its header asks for key-derivation limits out of the accepted range (" +
               std::to_string(ops) + " operations and " + std::to_string(mem) +
               " bytes; accepted: " + std::to_string(crypto_pwhash_OPSLIMIT_MIN) + " to " +
               std::to_string(kMaxOpsLimit) + " operations, " +
               std::to_string(crypto_pwhash_MEMLIMIT_MIN) + " to " + std::to_string(kMaxMemLimit) +
               " bytes)";
    }
    std::array<uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES> key{};
    if (!DeriveKey(key.data(), password, header.salt, ops, mem)) {
        return "the key cannot be derived from the password (out of memory)";
    }
    const bool started =
        crypto_secretstream_xchacha20poly1305_init_pull(&state, header.stream, key.data()) == 0;
    // The key is wiped whether or not the stream started.
    sodium_memzero(key.data(), key.size());
    return started ? std::string() : "it is damaged (its header is unusable)";
}

// Decrypts the chunks that follow the header into out, up to the final one;
// nothing may follow that. Null on success, else the reason.
const char* DecryptChunks(FILE* in, FILE* out, const FileHeader& header, Stream& state) {
    // The buffers are sized for the largest chunk the writer produces.
    std::vector<uint8_t> cipher(kPackageChunkSize + kABytes);
    std::vector<uint8_t> plain(kPackageChunkSize);
    bool first = true;
    for (;;) {
        uint8_t len[4];
        if (std::fread(len, 4, 1, in) != 1) {
            return "it is cut short (the file ends before the package's last part)";
        }
        const uint64_t clen = GetLe(len, 4);
        // A length below kABytes cannot hold a tag, and one above the buffer would overflow it, so
        // both are refused before any read.
        if (clen < kABytes || clen > cipher.size()) {
            return "it is damaged (a part of it has an impossible length)";
        }
        if (std::fread(cipher.data(), 1, clen, in) != clen) {
            return "it is cut short (the file ends before the package's last part)";
        }
        unsigned long long plen = 0;
        unsigned char tag = 0;
        // The first chunk must be given the same header bytes as at encryption; a wrong password
        // and a changed header fail here alike, hence the combined message.
        if (crypto_secretstream_xchacha20poly1305_pull(
                &state, plain.data(), &plen, &tag, cipher.data(), clen,
                first ? reinterpret_cast<const uint8_t*>(&header) : nullptr,
                first ? sizeof header : 0) != 0) {
            return first ? "the package password does not open it (a wrong password, or its "
                           "first part or header is damaged)"
                         : "it is damaged (a part of it does not match its checksum)";
        }
        first = false;
        if (std::fwrite(plain.data(), 1, plen, out) != plen) {
            return "its decrypted copy cannot be written (is the temporary folder full?)";
        }
        // Stopping at the final tag lets the check below reject any bytes appended after it.
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
            break;
        }
    }
    if (std::fgetc(in) != EOF) {
        return "it is damaged (data follows the package's end)";
    }
    if (std::fflush(out) != 0) {
        return "its decrypted copy cannot be written (is the temporary folder full?)";
    }
    return nullptr;
}

}  // namespace

bool DecryptPackageImage(const std::string& in_path, const std::string& out_path,
                         std::string_view password, std::string* error) {
    // Used on every failure path, including those before the output was opened, so an older file
    // at out_path is emptied as well.
    auto fail = [&](const char* text) {
        // Nothing of a refused image stays behind.
        if (FILE* f = std::fopen(out_path.c_str(), "wb")) {
            std::fclose(f);
        }
        return Fail(error, text);
    };
    if (sodium_init() < 0) {
        return fail("the cryptography library cannot start");
    }
    File in(std::fopen(in_path.c_str(), "rb"));
    if (!in) {
        return fail("it cannot be read");
    }
    FileHeader header{};
    Stream state;
    // Reasons come back as strings because some are built from the header's numbers.
    if (const std::string why = OpenPackageStream(in.get(), password, header, state);
        !why.empty()) {
        return fail(why.c_str());
    }
    File out(std::fopen(out_path.c_str(), "wb"));
    if (!out) {
        return fail("its decrypted copy cannot be written (is the temporary folder full?)");
    }
    if (const char* why = DecryptChunks(in.get(), out.get(), header, state)) {
        // The output is closed first, so its buffered bytes reach the file before fail truncates
        // it and not after.
        out.reset();
        return fail(why);
    }
    return true;
}
