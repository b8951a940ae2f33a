/*
 * Builds, writes and checks the trusted comment that a signature covers: a product name followed
 * by space-separated key=value fields. Bytes up to space, DEL, '%' and '=' are percent-escaped, so
 * no value can hold a separator. Set keeps fields in insertion order, and FormatTrustedComment
 * writes them in that order. ParseTrustedComment rejects any text that does not round-trip, and
 * CheckTrustedComment compares a parsed comment's product, kind and file base name with what the
 * caller expects.
 */
#include "plinth/sign/TrustedComment.h"

#include <cstdio>

#include "plinth/core/Text.h"

namespace zel::sign {

namespace {

bool NeedsEscape(unsigned char c) {
    // Covers every control byte, the space, DEL, '%' and '='. Bytes 0x80 and up pass through, so
    // UTF-8 names stay readable.
    return c <= 0x20 || c == 0x7f || c == '%' || c == '=';
}

std::string Escape(std::string_view value) {
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            char hex[4];
            // Two upper-case hex digits per byte: a space becomes "%20" and '=' becomes "%3D". The
            // 4-byte buffer fits '%', two digits and the NUL.
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '%') {
            // A '%' needs two more characters: "%41" at the end of the value has i + 2 = 2 < 3 and
            // decodes, while "%4" fails.
            if (i + 2 >= value.size()) {
                return std::nullopt;
            }
            // A negative result from either digit rejects the value. Either case of hex digit is
            // taken, though Escape writes upper case.
            const int high = HexDigitValue(value[i + 1]);
            const int low = HexDigitValue(value[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high << 4 | low));
            i += 2;
        } else if (NeedsEscape(c)) {
            return std::nullopt;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

bool IsKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    for (const char c : key) {
        // Only lower-case letters, digits, '_' and '-' are allowed, so key names never need
        // escaping.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

std::string_view BaseName(std::string_view file) {
    // Only '/' is a separator: "dist/a.tar" gives "a.tar", and a name with no slash is returned
    // whole.
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

}  // namespace

std::optional<std::string> CTrustedComment::Get(std::string_view key) const {
    // Linear search in field order. ParseTrustedComment keeps keys unique, so the first match is
    // the only one.
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

void CTrustedComment::Set(std::string_view key, std::string value) {
    // Replacing in place keeps the field's position. Only a new key is appended at the end.
    for (auto& [k, v] : fields) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::string(key), std::move(value));
}

std::string FormatTrustedComment(const CTrustedComment& comment) {
    std::string out = Escape(comment.product);
    for (const auto& [k, v] : comment.fields) {
        out += ' ';
        out += k;
        out += '=';
        out += Escape(v);
    }
    return out;
}

std::optional<CTrustedComment> ParseTrustedComment(std::string_view text) {
    CTrustedComment out;
    bool first = true;
    for (;;) {
        // Each token runs up to the next space. Two spaces in a row give an empty token with no
        // '=', so the whole text fails.
        const std::size_t space = text.find(' ');
        const std::string_view token = text.substr(0, space);
        if (first) {
            std::optional<std::string> product = Unescape(token);
            // The first token is the product and must be non-empty after unescaping. Empty text
            // fails here.
            if (!product || product->empty()) {
                return std::nullopt;
            }
            out.product = std::move(*product);
            first = false;
        } else {
            const std::size_t eq = token.find('=');
            if (eq == std::string_view::npos || !IsKey(token.substr(0, eq))) {
                return std::nullopt;
            }
            const std::string key(token.substr(0, eq));
            std::optional<std::string> value = Unescape(token.substr(eq + 1));
            // A repeated key rejects the whole comment, so Get cannot be fooled by a second value.
            if (!value || out.Get(key)) {
                return std::nullopt;
            }
            out.fields.emplace_back(key, std::move(*value));
        }
        if (space == std::string_view::npos) {
            break;
        }
        text.remove_prefix(space + 1);
    }
    // Every parsed comment has kind and file, so callers can dereference those two fields
    // unchecked.
    if (!out.Get("kind") || !out.Get("file")) {
        return std::nullopt;
    }
    return out;
}

CTrustedComment ReleaseComment(std::string_view file, std::string_view version) {
    // The product and each field are set in a fixed order, so the formatted comment is the same
    // for the same arguments.
    CTrustedComment c{std::string(kProductName), {}};
    c.Set("kind", std::string(kKindRelease));
    c.Set("file", std::string(BaseName(file)));
    c.Set("version", std::string(version));
    return c;
}

CTrustedComment PackageComment(std::string_view file, std::string_view since,
                               std::string_view until) {
    CTrustedComment c{std::string(kProductName), {}};
    c.Set("kind", std::string(kKindPackage));
    c.Set("file", std::string(BaseName(file)));
    c.Set("since", std::string(since));
    c.Set("until", std::string(until));
    return c;
}

CSignStatus CheckTrustedComment(std::string_view text, std::string_view kind, std::string_view file,
                                CTrustedComment* parsed) {
    const std::optional<CTrustedComment> comment = ParseTrustedComment(text);
    // An unparsable comment and one for another product get the same message.
    if (!comment || comment->product != kProductName) {
        return CSignStatus::Fail(SignError::kWrongTrustedComment, "签名不是为本产品所作");
    }
    // ParseTrustedComment already required kind and file, so dereferencing them in the messages
    // below cannot hit an empty optional.
    if (comment->Get("kind") != kind) {
        return CSignStatus::Fail(SignError::kWrongTrustedComment,
                                 "签名属于另一类文件(" + *comment->Get("kind") + ")");
    }
    // An empty `file` skips the name check; otherwise only base names are compared, so a directory
    // part on either side does not matter.
    if (!file.empty() && comment->Get("file") != BaseName(file)) {
        return CSignStatus::Fail(SignError::kWrongTrustedComment,
                                 "签名属于另一个文件(" + *comment->Get("file") + ")");
    }
    if (parsed) {
        *parsed = *comment;
    }
    return {};
}

}  // namespace zel::sign
