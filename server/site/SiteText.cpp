/*
 * Decodes query strings into raw bytes, converts GBK to UTF-8 through iconv, and escapes text for
 * HTML. ParseQuery assumes no charset, so the pages pass its bytes to GbkToUtf8 and then
 * HtmlEscape.
 */
#include "server/site/SiteText.h"

#include <iconv.h>

#include <memory>

#include "plinth/core/Text.h"

namespace {
// Lets a unique_ptr close the iconv descriptor on every return path.
struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
}  // namespace

// "+" becomes a space and "%" with two hex digits becomes that byte; any other "%" stays literal,
// e.g. "a%41+b" gives "aA b", while "%zz" passes through.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A part without "=" gets an empty value, empty parts are skipped, and decoding after splitting
// keeps an encoded "%26" inside its value. On duplicate names emplace keeps the first: "x=1&x=2"
// gives x=1.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) {
            continue;
        }
        const size_t eq = part.find('=');
        std::string name = PercentDecode(part.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1));
        params.emplace(std::move(name), std::move(value));
    }
    return params;
}

// Empty input gives an empty string without opening iconv; an invalid or incomplete sequence gives
// nullopt.
std::optional<std::string> GbkToUtf8(std::string_view gbk) {
    if (gbk.empty()) {
        return std::string();
    }
    iconv_t raw = iconv_open("UTF-8", "GBK");
    if (raw == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::unique_ptr<void, IconvCloser> cd(raw);
    // A GBK character of one or two bytes never needs more than three
    // UTF-8 bytes (four for the rare four-byte forms iconv may accept).
    std::string out(gbk.size() * 4 + 4, '\0');
    char* in_ptr = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    if (iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) ||
        in_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

// Bytes of 0x80 and above, so multibyte UTF-8, pass through unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}
