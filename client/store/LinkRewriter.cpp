#include "client/store/LinkRewriter.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/store/MaterialStore.h"
#include "resources/SiteHosts.h"

// How a pass works. From a position s it finds the next start word; from
// just after it, the next occurrence of the attribute word anywhere in the
// rest of the text that is followed by a blank or "="; from there, the first
// "=" or ">". When "=" comes first, the blanks after it are skipped, the next
// character is taken to be the opening quote, and a "/" right after it gets
// the site root inserted before it; s moves to that position. Any failure
// moves s to just after the start word instead.
//
// Every search looks only at text after s, and insertions only happen before
// s, so a pass can work on the original text and record where the root goes.
// The attribute occurrences, and for each of them the outcome of the steps
// after it, are computed once up front; each start word then costs one binary
// search. That keeps a pass linear where a direct reading of the steps
// rescans the rest of the text for every tag.

namespace {

constexpr size_t kNoPos = SIZE_MAX;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Positions of every occurrence of the (lower-case) word in the text, ASCII
// letters compared in any case.
std::vector<size_t> FindAll(std::string_view text, std::string_view word) {
    std::vector<size_t> found;
    const size_t n = text.size();
    const size_t m = word.size();
    if (m == 0 || n < m) {
        return found;
    }
    const char first_lower = word[0];
    const char first_upper = first_lower >= 'a' && first_lower <= 'z'
                                 ? static_cast<char>(first_lower - 32)
                                 : first_lower;
    // The next position of each form of the first character, found with
    // memchr and kept until the scan passes it, so that each form is scanned
    // once over the whole text.
    const size_t last = n - m;  // the last position a match can start at
    auto next_of = [&](char c, size_t from) -> size_t {
        if (from > last) {
            return kNoPos;
        }
        const void* hit = memchr(text.data() + from, c, last - from + 1);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : kNoPos;
    };
    size_t next_lower = next_of(first_lower, 0);
    size_t next_upper = first_upper != first_lower ? next_of(first_upper, 0) : kNoPos;
    while (next_lower != kNoPos || next_upper != kNoPos) {
        const size_t p = std::min(next_lower, next_upper);
        size_t k = 1;
        while (k < m && Lower(text[p + k]) == word[k]) {
            ++k;
        }
        if (k == m) {
            found.push_back(p);
        }
        if (p == next_lower) {
            next_lower = next_of(first_lower, p + 1);
        } else {
            next_upper = next_of(first_upper, p + 1);
        }
    }
    return found;
}

constexpr size_t kNone = SIZE_MAX;

// For each attribute occurrence: the index of the first occurrence at or
// after it that is followed by a blank or "=" (the character after it being
// the end of the text counts as neither); one more entry, kNone, at the end.
std::vector<size_t> NextValidAttributes(std::string_view text, const std::vector<size_t>& attrs,
                                        size_t attr_size) {
    const size_t n = text.size();
    const size_t count = attrs.size();
    std::vector<size_t> next_valid(count + 1, kNone);
    for (size_t idx = count; idx-- > 0;) {
        size_t i = attrs[idx] + attr_size;
        bool valid = i < n && (text[i] == ' ' || text[i] == '=');
        next_valid[idx] = valid ? idx : next_valid[idx + 1];
    }
    return next_valid;
}

// For each valid attribute occurrence: the position just after its opening
// quote, or kNone when the tag gets no rewrite. One backward sweep finds the
// first "=" or ">" at or after each occurrence's end.
std::vector<size_t> QuoteEnds(std::string_view text, const std::vector<size_t>& attrs,
                              size_t attr_size, const std::vector<size_t>& next_valid) {
    const size_t n = text.size();
    const size_t count = attrs.size();
    std::vector<size_t> quote_ends(count, kNone);
    size_t next_mark = kNone;  // first "=" or ">" at or after position p
    size_t p = n;
    size_t walked_mark = kNone;
    size_t walked_j = 0;
    for (size_t idx = count; idx-- > 0;) {
        if (next_valid[idx] != idx) {
            continue;
        }
        const size_t i = attrs[idx] + attr_size;
        while (p > i) {
            --p;
            if (text[p] == '=' || text[p] == '>') {
                next_mark = p;
            }
        }
        if (next_mark == kNone || text[next_mark] == '>') {
            continue;
        }
        // The "=" at e: skip the blanks after it. Occurrences that share an
        // "=" come one after the other here, so one walk serves them.
        if (next_mark != walked_mark) {
            walked_mark = next_mark;
            walked_j = next_mark + 1;
            while (walked_j < n && text[walked_j] == ' ') {
                ++walked_j;
            }
        }
        const size_t j = walked_j;
        if (j < n) {
            quote_ends[idx] = j + 1;
        }
    }
    return quote_ends;
}

// Where the root goes for one pass over `text` (positions in `text`, rising).
std::vector<size_t> PassInsertions(std::string_view text, std::string_view start_word,
                                   std::string_view attr_word) {
    const size_t n = text.size();
    const std::vector<size_t> starts = FindAll(text, start_word);
    const std::vector<size_t> attrs = FindAll(text, attr_word);
    std::vector<size_t> insertions;
    if (starts.empty() || attrs.empty()) {
        return insertions;
    }
    const std::vector<size_t> next_valid = NextValidAttributes(text, attrs, attr_word.size());
    const std::vector<size_t> quote_ends = QuoteEnds(text, attrs, attr_word.size(), next_valid);

    size_t s = 0;
    size_t start_idx = 0;
    for (;;) {
        // The next start word at or after s.
        while (start_idx < starts.size() && starts[start_idx] < s) {
            ++start_idx;
        }
        if (start_idx == starts.size()) {
            break;
        }
        s = starts[start_idx] + start_word.size();
        // The first valid attribute occurrence at or after s.
        size_t first =
            static_cast<size_t>(std::lower_bound(attrs.begin(), attrs.end(), s) - attrs.begin());
        size_t idx = next_valid[first];
        if (idx == kNone || quote_ends[idx] == kNone) {
            continue;
        }
        const size_t k = quote_ends[idx];
        if (k < n && text[k] == '/') {
            insertions.push_back(k);
        }
        s = k;
    }
    return insertions;
}

std::string Insert(std::string text, const std::vector<size_t>& at, std::string_view site_root) {
    if (at.empty()) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + at.size() * site_root.size());
    size_t from = 0;
    for (size_t pos : at) {
        out.append(text, from, pos - from);
        out.append(site_root);
        from = pos;
    }
    out.append(text, from);
    return out;
}

// Removes every non-overlapping occurrence, left to right, in one scan.
std::string RemoveAll(std::string text, std::string_view marker) {
    size_t pos = std::string_view(text).find(marker);
    if (pos == std::string_view::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (pos != std::string_view::npos) {
        out.append(text, from, pos - from);
        from = pos + marker.size();
        pos = std::string_view(text).find(marker, from);
    }
    out.append(text, from);
    return out;
}

}  // namespace

std::string RewriteLinks(std::string_view content, std::string_view site_root) {
    std::string images =
        Insert(std::string(content), PassInsertions(content, "<img", "src"), site_root);
    std::vector<size_t> links = PassInsertions(images, "<a", "href");
    return RemoveAll(RemoveAll(Insert(std::move(images), links, site_root), "[Page]"), "[NoPage]");
}

std::string CMaterialStore::RewriteContentLinks(std::string_view content) {
    return RewriteLinks(content, GetPortalSiteRoot());
}
