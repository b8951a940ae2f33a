#pragma once
// The tokenizer's loop (included by FullTextTokenizer.h).

#include <cstdint>
#include <string>

#include "plinth/core/Text.h"

namespace fulltext_detail {

enum class CharKind { Separator, Word, Cjk };

struct CChar {
    CharKind kind = CharKind::Separator;
    size_t length = 1;  // bytes of the input
    uint32_t cp = 0;    // folded for words
};

// Decodes and classifies the character at text[pos].
CChar ReadChar(std::string_view text, size_t pos);

}  // namespace fulltext_detail

template <class Sink>
bool TokenizeFullText(std::string_view text, TokenizeFor mode, Sink&& sink) {
    using namespace fulltext_detail;
    std::string word;
    size_t pos = 0;
    // In a query, a CJK run followed by more tokens ends with its last
    // character as a single, so that the next token's position is the one
    // it has in the documents.
    bool pending_single = false;
    size_t single_start = 0;
    size_t single_end = 0;
    auto flush_single = [&]() {
        if (!pending_single) {
            return true;
        }
        pending_single = false;
        return sink(CFullTextToken{text.substr(single_start, single_end - single_start),
                                   single_start, single_end});
    };
    while (pos < text.size()) {
        CChar c = ReadChar(text, pos);
        if (c.kind == CharKind::Separator) {
            pos += c.length;
            continue;
        }
        if (!flush_single()) {
            return false;
        }
        if (c.kind == CharKind::Word) {
            const size_t start = pos;
            word.clear();
            while (pos < text.size()) {
                c = ReadChar(text, pos);
                if (c.kind != CharKind::Word) {
                    break;
                }
                AppendUtf8(word, c.cp);
                pos += c.length;
            }
            if (!sink(CFullTextToken{word, start, pos})) {
                return false;
            }
            continue;
        }
        // A run of CJK characters: in a document each character but the last
        // as the pair it starts, the last as itself, one position each; in
        // a query the same pairs, a lone character as itself, and the last
        // of a run as itself only when more tokens follow.
        size_t prev_start = pos;
        size_t prev_end = pos + c.length;
        pos = prev_end;
        bool lone = true;
        while (pos < text.size()) {
            c = ReadChar(text, pos);
            if (c.kind != CharKind::Cjk) {
                break;
            }
            const size_t start = pos;
            const size_t end = pos + c.length;
            lone = false;
            if (!sink(CFullTextToken{text.substr(prev_start, end - prev_start), prev_start, end})) {
                return false;
            }
            prev_start = start;
            prev_end = end;
            pos = end;
        }
        const CFullTextToken last{text.substr(prev_start, prev_end - prev_start), prev_start,
                                  prev_end};
        if (mode == TokenizeFor::Document || lone) {
            if (!sink(last)) {
                return false;
            }
        } else {
            pending_single = true;
            single_start = prev_start;
            single_end = prev_end;
        }
    }
    return true;
}
