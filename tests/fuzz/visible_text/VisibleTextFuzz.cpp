// Any bytes as an article's HTML: the visible text is never longer than the
// input allows, a second extraction never lengthens it, and every token, in
// either mode, names bytes inside the text it came from, in order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/store/FullTextTokenizer.h"
#include "client/store/VisibleText.h"

namespace {
void CheckTokens(std::string_view text, TokenizeFor mode) {
    size_t last_start = 0;
    TokenizeFullText(text, mode, [&](const CFullTextToken& token) {
        // Tokens are non-empty, inside the text, in order, and at most a
        // pair of characters or a word of the text.
        if (token.text.empty() || token.start >= token.end || token.end > text.size() ||
            token.start < last_start || token.text.size() > 4 * (token.end - token.start)) {
            std::abort();
        }
        last_start = token.start;
        return true;
    });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string text = ExtractVisibleText(html);
    // An entity of at most 12 bytes decodes to at most 4; everything else
    // is copied or dropped, and a block end adds at most one line break
    // per tag of at least 3 bytes.
    if (text.size() > size + size / 3 + 1) {
        std::abort();
    }
    // Extraction ends: the text of the text is the text itself once it
    // holds no markup characters, and a second pass never grows it.
    if (ExtractVisibleText(text).size() > text.size()) {
        std::abort();
    }
    // The extraction is stable for text without markup characters.
    if (text.find_first_of("<&") == std::string::npos && ExtractVisibleText(text) != text) {
        std::abort();
    }
    CheckTokens(text, TokenizeFor::Document);
    CheckTokens(text, TokenizeFor::Query);
    CheckTokens(html, TokenizeFor::Document);
    return 0;
}
