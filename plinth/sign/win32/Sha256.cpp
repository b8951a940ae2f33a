/*
 * Computes SHA-256 with libsodium, keeping its state in a heap State object that moves with the
 * hasher. Final writes the digest and starts a fresh hash, so the same object can hash another
 * input next.
 */
#include <sodium.h>

#include <memory>

#include "plinth/sign/Hash.h"

namespace zel::sign {

// SHA-256 through libsodium on Windows (no OpenSSL there).
struct CSha256Hasher::State {
    crypto_hash_sha256_state state;
};

CSha256Hasher::CSha256Hasher() : m_state(std::make_unique<State>()) {
    crypto_hash_sha256_init(&m_state->state);
}
CSha256Hasher::~CSha256Hasher() = default;
CSha256Hasher::CSha256Hasher(CSha256Hasher&&) noexcept = default;
CSha256Hasher& CSha256Hasher::operator=(CSha256Hasher&&) noexcept = default;

void CSha256Hasher::Update(const void* data, std::size_t size) {
    crypto_hash_sha256_update(&m_state->state, static_cast<const unsigned char*>(data), size);
}

Sha256 CSha256Hasher::Final() {
    Sha256 out{};
    crypto_hash_sha256_final(&m_state->state, out.data());
    // Restarting here lets a hasher be reused after Final without being rebuilt.
    crypto_hash_sha256_init(&m_state->state);
    return out;
}

}  // namespace zel::sign
