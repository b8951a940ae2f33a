#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "plinth/sign/Hash.h"

namespace zel::sign {

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// there are some: several times libsodium's speed, and the release check
// hashes every archive of a release.
struct CSha256Hasher::State {
    struct CFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, CFree> context{EVP_MD_CTX_new()};

    void Init() {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
            std::abort();  // out of memory: no hash can be trusted
        }
    }
};

CSha256Hasher::CSha256Hasher() : m_state(std::make_unique<State>()) {
    m_state->Init();
}
CSha256Hasher::~CSha256Hasher() = default;
CSha256Hasher::CSha256Hasher(CSha256Hasher&&) noexcept = default;
CSha256Hasher& CSha256Hasher::operator=(CSha256Hasher&&) noexcept = default;

void CSha256Hasher::Update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_state->context.get(), data, size);
}

Sha256 CSha256Hasher::Final() {
    Sha256 out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context.get(), out.data(), &length);
    m_state->Init();
    return out;
}

}  // namespace zel::sign
