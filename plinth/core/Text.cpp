/*
 * Byte-level helpers that never consult the locale. Case folding touches only 'A' to 'Z', and the
 * decimal reader scans a prefix by hand before handing exactly that prefix to std::from_chars.
 */
#include "plinth/core/Text.h"

#include <algorithm>
#include <charconv>

std::string_view Trim(std::string_view text, std::string_view chars) {
    const size_t begin = text.find_first_not_of(chars);
    // A text made only of trimmable characters, or an empty text, yields an empty view.
    if (begin == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(chars);
    // For "  ab " begin is 2 and end is 3, giving substr(2, 2), which is "ab".
    return text.substr(begin, end - begin + 1);
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = LowerAscii(c);
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The size check comes first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    // The lead byte carries the length. For U+00E9 this gives 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<double> ReadLeadingDecimal(std::string_view text) {
    // A leading minus is stepped over but stays inside the range handed to from_chars, which
    // accepts it.
    size_t end = text.starts_with('-') ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A "-" or "." on its own has no digits, so there is no number.
    if (!digits) {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != text.data() + end) {
        return std::nullopt;  // too many digits for a double
    }
    return value;
}
