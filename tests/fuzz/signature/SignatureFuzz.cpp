// Fuzzes the parsers of .minisig files, public key files and trusted
// comments: whatever they accept must format back to what parses the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"

namespace {

// It traps rather than returning, so the fuzzer reports the input as a crash.
void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zel::sign;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    CSignature signature;
    // A signature that parses is formatted again, and that text must parse to the same key id,
    // signatures and trusted comment.
    if (ParseSignature(text, signature)) {
        CSignature again;
        Check(ParseSignature(FormatSignature(signature), again).Ok());
        Check(again.key_id == signature.key_id && again.signature == signature.signature &&
              again.global_signature == signature.global_signature &&
              again.trusted_comment == signature.trusted_comment);
        // Verification of garbage fails, never crashes.
        Blake2b512 hash{};
        // The key carries the signature's id, so verification gets past the key lookup and must
        // still report failure.
        CPublicKey key;
        key.id = signature.key_id;
        Check(!VerifyHash(hash, signature, {key}).Ok());
    }

    std::vector<CPublicKey> keys;
    // Each accepted key must round-trip through FormatPublicKey and have a key id text of 1 to 16
    // characters.
    if (ParsePublicKeys(text, keys)) {
        for (const CPublicKey& key : keys) {
            CPublicKey again;
            Check(ParsePublicKey(FormatPublicKey(key), again).Ok());
            Check(again.id == key.id && again.key == key.key);
            Check(!KeyIdText(key.id).empty() && KeyIdText(key.id).size() <= 16);
        }
    }

    // A trusted comment must keep its product and fields through format and parse.
    if (const auto comment = ParseTrustedComment(text)) {
        const auto again = ParseTrustedComment(FormatTrustedComment(*comment));
        Check(again && again->product == comment->product && again->fields == comment->fields);
    }
    // These calls are checked only for not crashing; their results are ignored.
    CheckTrustedComment(text, kKindRelease, "ZELUpDate.ini");
    IsSecretKeyEncrypted(text);
    CSecretKey secret;
    // The callback supplies no passphrase, so opening a key runs without one.
    OpenSecretKey(
        text, [] { return std::optional<std::string>(); }, secret);
    return 0;
}
