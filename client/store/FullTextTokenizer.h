#pragma once
// The tokenizer of the full-text index. Chinese has no spaces between words:
// a run of CJK characters is indexed as its overlapping pairs, one at the
// position of each character but the last, which stands as itself. Every
// character thus begins exactly one token: a query of one character is the
// prefix query of that character, a longer one the phrase of its pairs.
// Latin letters and digits form words, case-folded, full-width forms folded
// to ASCII. Everything else separates tokens.

#include <cstddef>
#include <string_view>

struct sqlite3;

enum class TokenizeFor {
    Document,  // text stored in the index: the pairs, and the last character of a run
    Query,     // a query phrase: a lone character as itself, a longer run as its pairs
};

// One token: its text (folded) and the bytes of the input it came from. Each
// token has a position of its own, one after the token before it.
struct CFullTextToken {
    std::string_view text;
    size_t start = 0;
    size_t end = 0;
};

// Hands each token of the text to sink(const CFullTextToken&), which returns
// false to stop. Returns false when the sink stopped.
template <class Sink>
bool TokenizeFullText(std::string_view text, TokenizeFor mode, Sink&& sink);

// The tokenizer's name in the index's definition.
inline constexpr const char* kFullTextTokenizerName = "zel_cjk";

// Whether a query token is a single CJK character: it must be searched as a
// prefix, since in the documents that character mostly begins a pair.
bool IsSingleCjkToken(std::string_view token);

// Makes the tokenizer known to FTS5 on the connection. False when the
// connection has no FTS5.
bool RegisterFullTextTokenizer(sqlite3* db);

#include "client/store/FullTextTokenizerImpl.h"
