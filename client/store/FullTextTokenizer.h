#pragma once
// The tokenizer of the full-text index. Chinese has no spaces between words:
// a run of CJK characters is indexed as its single characters and, at the
// same positions, its overlapping pairs, so that a query of any length
// matches (one character by the singles, longer ones as a phrase of pairs).
// Latin letters and digits form words, case-folded, full-width forms folded
// to ASCII. Everything else separates tokens.

#include <cstddef>
#include <string_view>

struct sqlite3;

enum class TokenizeFor {
    Document,  // text stored in the index: singles, and pairs at the same positions
    Query,     // a query phrase: a lone character as itself, a longer run as its pairs
};

// One token: its text (folded), the bytes of the input it came from, and
// whether it shares the position of the token before it.
struct CFullTextToken {
    std::string_view text;
    size_t start = 0;
    size_t end = 0;
    bool colocated = false;
};

// Hands each token of the text to sink(const CFullTextToken&), which returns
// false to stop. Returns false when the sink stopped.
template <class Sink>
bool TokenizeFullText(std::string_view text, TokenizeFor mode, Sink&& sink);

// The tokenizer's name in the index's definition.
inline constexpr const char* kFullTextTokenizerName = "zel_cjk";

// Makes the tokenizer known to FTS5 on the connection. False when the
// connection has no FTS5.
bool RegisterFullTextTokenizer(sqlite3* db);

#include "client/store/FullTextTokenizerImpl.h"
