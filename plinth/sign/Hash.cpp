/*
 * Hashes files with BLAKE2b-512 through libsodium or with SHA-256, and converts digests to and
 * from lowercase hex. HashFileInto streams a file into either hasher in 64 KiB reads. A read
 * failure gives nullopt rather than a digest of only part of the file.
 */
#include "plinth/sign/Hash.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Text.h"

namespace zel::sign {

namespace {

// Reads the file in pieces into the hasher; false when it cannot be read.
template <typename Hasher>
bool HashFileInto(const std::string& path, Hasher& hasher) {
    const int fd = OpenFd(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const auto got = ::read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) {
            // An interrupted read is retried, not treated as a failure.
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        hasher.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    // errno from a failed read is kept across close, so the caller sees the read's error.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

struct CBlake2bHasher::State {
    crypto_generichash_blake2b_state state;
};

CBlake2bHasher::CBlake2bHasher() : m_state(std::make_unique<State>()) {
    // No key and 64 bytes of output make this unkeyed BLAKE2b-512.
    crypto_generichash_blake2b_init(&m_state->state, nullptr, 0, 64);
}
CBlake2bHasher::~CBlake2bHasher() = default;
CBlake2bHasher::CBlake2bHasher(CBlake2bHasher&&) noexcept = default;
CBlake2bHasher& CBlake2bHasher::operator=(CBlake2bHasher&&) noexcept = default;

void CBlake2bHasher::Update(const void* data, std::size_t size) {
    crypto_generichash_blake2b_update(&m_state->state, static_cast<const unsigned char*>(data),
                                      size);
}

Blake2b512 CBlake2bHasher::Final() {
    Blake2b512 out{};
    crypto_generichash_blake2b_final(&m_state->state, out.data(), out.size());
    // Initializing again after the digest lets the same hasher start a new hash without being
    // rebuilt.
    crypto_generichash_blake2b_init(&m_state->state, nullptr, 0, 64);
    return out;
}

std::optional<Blake2b512> Blake2bOfFile(const std::string& path) {
    CBlake2bHasher hasher;
    if (!HashFileInto(path, hasher)) {
        return std::nullopt;
    }
    return hasher.Final();
}

std::optional<Sha256> Sha256OfFile(const std::string& path) {
    CSha256Hasher hasher;
    if (!HashFileInto(path, hasher)) {
        return std::nullopt;
    }
    return hasher.Final();
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first: byte 0xA7 gives "a7".
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xf]);
    }
    return out;
}

std::optional<Sha256> Sha256FromHex(std::string_view hex) {
    Sha256 out{};
    // Exactly two hex digits per digest byte are required; any other length, or any non-hex
    // character, gives nullopt.
    if (hex.size() != out.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = HexDigitValue(hex[2 * i]);
        const int low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "a7" gives 10 << 4 | 7, which is 0xA7.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

}  // namespace zel::sign
