// Rewriting of site-relative image sources and link targets in article
// bodies, and removal of the paging markers.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "client/store/LinkRewriter.h"
#include "client/store/MaterialStore.h"
#include "resources/SiteHosts.h"

namespace {

constexpr const char* kRoot = "http://portal.test";

// The steps exactly as the behaviour is defined: a working copy, a lower-cased
// copy rebuilt at every return to the first step, searches through the rest
// of the text. Quadratic, and kept here as the reference.
std::string Reference(std::string w, const std::string& root) {
    // Lowers only ASCII letters, one byte at a time. The bytes of multibyte UTF-8 text such as
    // Chinese are never in 'A'..'Z', so they pass through unchanged. Because the length stays the
    // same, every position found in the lowered copy indexes the same character in w.
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + 32);
            }
        }
        return s;
    };
    // Image sources are rewritten first, then link targets. "<a" is a plain substring search, so
    // it also matches the start of "<abbr" and "<area".
    const std::pair<std::string, std::string> passes[] = {{"<img", "src"}, {"<a", "href"}};
    for (const auto& [start, attr] : passes) {
        size_t s = 0;
        for (;;) {
            // The lowered copy is rebuilt on every round because an insertion at step 8 shifts
            // everything after it. A copy left over from the previous round would no longer line
            // up with w.
            std::string l = lower(w);  // step 1
            const size_t n = w.size();
            size_t p = l.find(start, s);  // step 2
            if (p == std::string::npos) {
                break;
            }
            // Moving s past the tag name keeps the next round from finding the same tag again. The
            // `continue` statements below rely on this to make progress.
            s = p + start.size();        // step 3
            // The search for the attribute is not limited to the current tag. In "<img> text
            // src=\"/z\"", the "src" found lies past the '>' and is still rewritten.
            size_t q = l.find(attr, s);  // step 4
            bool found = false;
            size_t i = 0;
            while (q != std::string::npos) {  // step 5
                i = q + attr.size();
                // The name must be followed directly by a space or '='. This passes over "srcset"
                // and "hreflang", and it also rejects a tab, so "href\t=" is left unchanged.
                if (i < n && (w[i] == ' ' || w[i] == '=')) {
                    found = true;
                    break;
                }
                q = l.find(attr, i);
            }
            if (!found) {
                continue;
            }
            size_t e = i;  // step 6
            // Scans forward to the first '=' or '>'. If '>' comes first, nothing is changed: in
            // "<img class=\"/c\"> src >", the "src" found after the tag reaches '>' before any
            // '='.
            while (e < n && w[e] != '=' && w[e] != '>') {
                ++e;
            }
            if (e == n || w[e] == '>') {
                continue;
            }
            size_t j = e + 1;  // step 7
            // Only spaces are skipped. The character at j is taken as the quote, whatever it is.
            while (j < n && w[j] == ' ') {
                ++j;
            }
            if (j == n) {
                continue;
            }
            size_t k = j + 1;  // step 8
            if (k < n && w[k] == '/') {
                w.insert(k, root);
            }
            // The next search resumes at k, which now points at the inserted root. That is why the
            // root must not contain "<".
            s = k;  // step 9
        }
    }
    // Marker removal runs after both passes and is case-sensitive. Each marker gets a single pass
    // whose output is not rescanned. So "[Pa[Page]ge]" leaves "[Page]", while "[No[Page]Page]"
    // first becomes "[NoPage]" and then "".
    for (const std::string marker : {"[Page]", "[NoPage]"}) {
        std::string out;
        size_t from = 0;
        for (size_t pos; (pos = w.find(marker, from)) != std::string::npos;) {
            out.append(w, from, pos - from);
            from = pos + marker.size();
        }
        out.append(w, from);
        w = out;
    }
    return w;
}

// Every case is checked against both the implementation and the reference, so the table also pins
// down the reference itself.
TEST(RewriteLinks, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"<img src=\"/a.jpg\">", "<img src=\"http://portal.test/a.jpg\">"},
        {"<IMG SRC=\"/a.jpg\">", "<IMG SRC=\"http://portal.test/a.jpg\">"},
        {"<a href=\"/x.html\">链接</a>", "<a href=\"http://portal.test/x.html\">链接</a>"},
        {"<img src='/a.jpg'>", "<img src='http://portal.test/a.jpg'>"},
        {"<img src = \"/a.jpg\">", "<img src = \"http://portal.test/a.jpg\">"},
        {"<img src=\"//cdn/a.jpg\">", "<img src=\"http://portal.test//cdn/a.jpg\">"},
        // unquoted: the first character is taken for the quote
        {"<img src=/a.jpg>", "<img src=/a.jpg>"},
        {"<img src=//a.jpg>", "<img src=/http://portal.test/a.jpg>"},
        {"<img src=\"http://other/a.jpg\">", "<img src=\"http://other/a.jpg\">"},
        {"<img src=\"a.jpg\">", "<img src=\"a.jpg\">"},
        // no attribute in the tag: the next one decides
        {"<img alt=\"x\"> <img src=\"/b.jpg\">",
         "<img alt=\"x\"> <img src=\"http://portal.test/b.jpg\">"},
        {"<img> text src=\"/z\"", "<img> text src=\"http://portal.test/z\""},
        {"<img class=\"/c\"> src >", "<img class=\"/c\"> src >"},
        // an attribute name that only begins with the word is passed over
        {"<img srcset=\"/s.jpg\" src=\"/a.jpg\">",
         "<img srcset=\"/s.jpg\" src=\"http://portal.test/a.jpg\">"},
        {"<a hreflang=\"zh\" href=\"/x\">", "<a hreflang=\"zh\" href=\"http://portal.test/x\">"},
        {"<abbr title=\"t\">A</abbr><a href=\"/y\">",
         "<abbr title=\"t\">A</abbr><a href=\"http://portal.test/y\">"},
        {"<area href=\"/map\">", "<area href=\"http://portal.test/map\">"},
        // markers
        {"第一页[Page]第二页[NoPage]完", "第一页第二页完"},
        {"[page][PAGE]", "[page][PAGE]"},
        {"[Pa[Page]ge]", "[Page]"},
        {"[No[Page]Page]", ""},
        // Chinese text around tags
        {"申论<img src=\"/图片.jpg\">范文", "申论<img src=\"http://portal.test/图片.jpg\">范文"},
        // unterminated tags
        {"<img src=", "<img src="},
        {"<img src=\"", "<img src=\""},
        {"<img src=\"/", "<img src=\"http://portal.test/"},
        {"<img src", "<img src"},
        {"<a href  =  '/q'>", "<a href  =  'http://portal.test/q'>"},
        {"<a\thref=\"/t\">", "<a\thref=\"http://portal.test/t\">"},
        {"<a href\t=\"/t\">", "<a href\t=\"/t\">"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RewriteLinks(c.in, kRoot), c.out) << c.in;
        EXPECT_EQ(Reference(c.in, kRoot), c.out) << "reference: " << c.in;
    }
}

TEST(RewriteLinks, StoreUsesThePortalRoot) {
    EXPECT_EQ(CMaterialStore::RewriteContentLinks("<img src=\"/a.png\">"),
              "<img src=\"" + GetPortalSiteRoot() + "/a.png\">");
    // With no '<' in the portal root, the inserted text cannot begin a tag that a later search
    // would land on.
    EXPECT_EQ(GetPortalSiteRoot().find('<'), std::string::npos);
}

TEST(RewriteLinks, MatchesTheStepsOnGeneratedInputs) {
    const char* pieces[] = {
        "<img", "<IMG",   "<Img",      "<a",   "<A",       "<abbr",  "<area",    " src",   "SRC",
        "src",  "srcset", " href",     "HREF", "hreflang", "=",      " = ",      "\"",     "'",
        "/",    "//",     ">",         " ",    "  ",       "[Page]", "[NoPage]", "[page]", "考试",
        "申论", "x",      "http://h/", "\t",   "\n",       "<",      "a",        "="};
    // The fixed seed makes every run generate the same inputs, so a failure can be reproduced.
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    // A length of zero is possible, so the empty input is covered too. The pieces mix case
    // variants, near-miss attribute names, quotes, spacing, markers and Chinese text.
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        for (int n = length(rng); n > 0; --n) {
            in += pieces[pick(rng)];
        }
        // ASSERT stops at the first mismatch and prints the input that caused it.
        ASSERT_EQ(RewriteLinks(in, kRoot), Reference(in, kRoot)) << in;
    }
}

}  // namespace
