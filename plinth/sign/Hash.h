#pragma once
// The two hashes of the signing scheme, in one place: BLAKE2b-512, which a
// signature covers, and SHA-256, which a release manifest lists for every
// archive. Both hashers take the bytes in pieces, so that a file can be hashed
// while it downloads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel::sign {

using Blake2b512 = std::array<std::uint8_t, 64>;

// A release manifest's key, beside FileName<i>, for the SHA-256 (64 lower-case
// hexadecimal digits) of the archive of entry i ("FileHash0=...").
inline constexpr std::string_view kManifestFileHashKey = "FileHash";
using Sha256 = std::array<std::uint8_t, 32>;

// BLAKE2b with a 64-byte output and no key, as minisign hashes a file for a
// prehashed signature.
class CBlake2bHasher {
public:
    CBlake2bHasher();
    ~CBlake2bHasher();
    CBlake2bHasher(CBlake2bHasher&&) noexcept;
    CBlake2bHasher& operator=(CBlake2bHasher&&) noexcept;

    void Update(const void* data, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The hash of everything given so far; the hasher then starts over.
    Blake2b512 Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class CSha256Hasher {
public:
    CSha256Hasher();
    ~CSha256Hasher();
    CSha256Hasher(CSha256Hasher&&) noexcept;
    CSha256Hasher& operator=(CSha256Hasher&&) noexcept;

    void Update(const void* data, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The hash of everything given so far; the hasher then starts over.
    Sha256 Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The hash of a whole file, read in pieces; nothing when it cannot be read
// (errno tells why).
std::optional<Blake2b512> Blake2bOfFile(const std::string& path);
std::optional<Sha256> Sha256OfFile(const std::string& path);

// Lower-case hexadecimal of the bytes, and back (upper or lower case; nothing
// when the text is not exactly `size` bytes of hexadecimal).
std::string ToHex(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& bytes) {
    return ToHex(bytes.data(), N);
}
std::optional<Sha256> Sha256FromHex(std::string_view hex);

}  // namespace zel::sign
