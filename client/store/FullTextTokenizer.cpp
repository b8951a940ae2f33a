// The full-text tokenizer: classifying characters, and its registration
// with SQLite's FTS5.

#include "client/store/FullTextTokenizer.h"

#include <sqlite3.h>

#include <memory>

namespace fulltext_detail {
namespace {
bool InRange(uint32_t cp, uint32_t lo, uint32_t hi) {
    return cp >= lo && cp <= hi;
}

bool IsCjk(uint32_t cp) {
    return InRange(cp, 0x2E80, 0x2FDF) ||  // radicals
           InRange(cp, 0x3040, 0x312F) ||  // kana, bopomofo
           InRange(cp, 0x3400, 0x4DBF) ||  // extension A
           InRange(cp, 0x4E00, 0x9FFF) ||  // unified ideographs
           InRange(cp, 0xAC00, 0xD7AF) ||  // hangul
           InRange(cp, 0xF900, 0xFAFF) ||  // compatibility ideographs
           InRange(cp, 0x20000, 0x3134F);  // extensions B-G
}

// Characters that only punctuate or decorate: they separate tokens.
bool IsSymbol(uint32_t cp) {
    return cp < 0x30 || InRange(cp, 0x3A, 0x40) || InRange(cp, 0x5B, 0x60) ||
           InRange(cp, 0x7B, 0xBF) || cp == 0xD7 || cp == 0xF7 ||
           InRange(cp, 0x2000, 0x2BFF) ||  // punctuation, symbols, arrows, boxes
           InRange(cp, 0x3000, 0x303F) ||  // CJK punctuation
           InRange(cp, 0xE000, 0xF8FF) ||  // private use
           InRange(cp, 0xFE10, 0xFE6F) ||  // vertical and small forms
           InRange(cp, 0xFF00, 0xFFEF) ||  // full-width punctuation (letters folded before)
           InRange(cp, 0xFFF0, 0xFFFF) || cp >= 0x1F000;
}

// The code point at text[pos] and its length; a byte that starts no valid
// sequence is its own character, U+FFFD.
uint32_t DecodeUtf8(std::string_view text, size_t pos, size_t* length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    *length = 1;
    if (b0 < 0x80) {
        return b0;
    }
    size_t n = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (pos + n > text.size()) {
        return 0xFFFD;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || InRange(cp, 0xD800, 0xDFFF)) {
        return 0xFFFD;
    }
    *length = n;
    return cp;
}
}  // namespace

CChar ReadChar(std::string_view text, size_t pos) {
    CChar c;
    c.cp = DecodeUtf8(text, pos, &c.length);
    // Full-width ASCII forms are the ASCII characters.
    if (InRange(c.cp, 0xFF01, 0xFF5E)) {
        c.cp -= 0xFF01 - 0x21;
    }
    if (c.cp >= 'A' && c.cp <= 'Z') {
        c.cp += 'a' - 'A';
    }
    if (IsCjk(c.cp)) {
        c.kind = CharKind::Cjk;
    } else if (!IsSymbol(c.cp)) {
        c.kind = CharKind::Word;
    }
    return c;
}

}  // namespace fulltext_detail

bool IsSingleCjkToken(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    const fulltext_detail::CChar c = fulltext_detail::ReadChar(token, 0);
    return c.kind == fulltext_detail::CharKind::Cjk && c.length == token.size();
}

namespace {
// FTS5 asks for a tokenizer object per table; ours has no state.
struct CTokenizerInstance {};

int CreateTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
    *out = reinterpret_cast<Fts5Tokenizer*>(std::make_unique<CTokenizerInstance>().release());
    return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer* tokenizer) {
    std::unique_ptr<CTokenizerInstance>(reinterpret_cast<CTokenizerInstance*>(tokenizer));
}

int Tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
    if (text == nullptr || length <= 0) {
        return SQLITE_OK;
    }
    const TokenizeFor mode =
        (flags & FTS5_TOKENIZE_QUERY) != 0 ? TokenizeFor::Query : TokenizeFor::Document;
    int rc = SQLITE_OK;
    TokenizeFullText(std::string_view(text, static_cast<size_t>(length)), mode,
                     [&](const CFullTextToken& token) {
                         rc = emit(ctx, 0, token.text.data(), static_cast<int>(token.text.size()),
                                   static_cast<int>(token.start), static_cast<int>(token.end));
                         return rc == SQLITE_OK;
                     });
    return rc;
}

fts5_api* Fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}
}  // namespace

bool RegisterFullTextTokenizer(sqlite3* db) {
    fts5_api* api = db ? Fts5Api(db) : nullptr;
    if (api == nullptr) {
        return false;
    }
    fts5_tokenizer tokenizer{&CreateTokenizer, &DeleteTokenizer, &Tokenize};
    return api->xCreateTokenizer(api, kFullTextTokenizerName, nullptr, &tokenizer, nullptr) ==
           SQLITE_OK;
}
