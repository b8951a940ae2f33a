// Extracting the visible text of an article's HTML.

#include "client/store/VisibleText.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "plinth/core/Text.h"

namespace {
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Elements whose start or end separates the text before from the text after.
bool IsBlockElement(std::string_view name) {
    static constexpr std::array<std::string_view, 31> kBlocks = {
        "p",          "div",     "br",      "td",     "th",     "tr",      "li",    "ul",
        "ol",         "h1",      "h2",      "h3",     "h4",     "h5",      "h6",    "table",
        "tbody",      "thead",   "tfoot",   "dl",     "dt",     "dd",      "hr",    "pre",
        "blockquote", "section", "article", "header", "footer", "caption", "center"};
    for (std::string_view block : kBlocks) {
        if (EqualsNoCase(name, block)) {
            return true;
        }
    }
    return false;
}

struct CNamedEntity {
    std::string_view name;
    uint32_t cp;
};

// The entities articles use; others are kept as written.
constexpr std::array<CNamedEntity, 22> kEntities = {{
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"ensp", 0x2002},  {"emsp", 0x2003},  {"middot", 0xB7},  {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"times", 0xD7},   {"divide", 0xF7},  {"copy", 0xA9},    {"reg", 0xAE},
    {"deg", 0xB0},     {"yen", 0xA5},
}};

// Decodes the entity at text[pos] == '&'; returns the characters it took,
// 0 when it is no entity (the '&' is then text).
size_t DecodeEntity(std::string_view text, size_t pos, std::string& out) {
    const size_t semi = text.find(';', pos + 1);
    if (semi == std::string_view::npos || semi - pos > 12) {
        return 0;
    }
    std::string_view body = text.substr(pos + 1, semi - pos - 1);
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) {
            return 0;
        }
        uint32_t cp = 0;
        for (char c : digits) {
            int v = -1;
            if (c >= '0' && c <= '9') {
                v = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                v = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                v = c - 'A' + 10;
            }
            if (v < 0) {
                return 0;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            if (cp > 0x10FFFF) {
                cp = 0x110000;  // stays out of range: replaced below
            }
        }
        AppendUtf8(out, cp);
        return semi - pos + 1;
    }
    for (const CNamedEntity& entity : kEntities) {
        if (body == entity.name) {
            AppendUtf8(out, entity.cp);
            return semi - pos + 1;
        }
    }
    return 0;
}

// Adds a line break unless the text already ends with one (or is empty).
void BreakLine(std::string& out) {
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
}

// The position after the element whose contents are skipped (script,
// style), from just after its start tag: after its end tag, or the end.
size_t SkipRawText(std::string_view html, size_t pos, std::string_view name) {
    while (true) {
        const size_t lt = html.find("</", pos);
        if (lt == std::string_view::npos) {
            return html.size();
        }
        std::string_view rest = html.substr(lt + 2);
        if (rest.size() >= name.size() && EqualsNoCase(rest.substr(0, name.size()), name) &&
            (rest.size() == name.size() || !IsNameChar(rest[name.size()]))) {
            const size_t gt = html.find('>', lt);
            return gt == std::string_view::npos ? html.size() : gt + 1;
        }
        pos = lt + 2;
    }
}

// The end of a tag starting at html[pos] == '<': after its '>', quotes in
// attribute values respected; the end of the text when it has none.
size_t TagEnd(std::string_view html, size_t pos) {
    char quote = 0;
    for (size_t i = pos + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            // Only a quote that opens an attribute value counts.
            if (i > 0 && html[i - 1] == '=') {
                quote = c;
            }
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}
}  // namespace

std::string ExtractVisibleText(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            if (const size_t used = DecodeEntity(html, i, out); used != 0) {
                i += used;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        if (c != '<' || i + 1 >= html.size()) {
            // The run of plain text up to the next markup, at once.
            size_t end = html.find_first_of("&<", i + 1);
            if (end == std::string_view::npos) {
                end = html.size();
            }
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        const char next = html[i + 1];
        if (html.substr(i, 4) == "<!--") {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {
            i = TagEnd(html, i);
            continue;
        }
        const bool closing = next == '/';
        const size_t name_start = i + (closing ? 2 : 1);
        size_t name_end = name_start;
        while (name_end < html.size() && IsNameChar(html[name_end])) {
            ++name_end;
        }
        if (name_end == name_start || !std::isalpha(static_cast<unsigned char>(html[name_start]))) {
            // "<" not followed by a tag name ("a < b") is text.
            out += c;
            ++i;
            continue;
        }
        std::string_view name = html.substr(name_start, name_end - name_start);
        i = TagEnd(html, i);
        if (IsBlockElement(name)) {
            BreakLine(out);
        }
        if (!closing && (EqualsNoCase(name, "script") || EqualsNoCase(name, "style"))) {
            i = SkipRawText(html, i, name);
        }
    }
    return out;
}
