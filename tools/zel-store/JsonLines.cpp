/*
 * Turns records into JSON text. JsonQuote escapes quotes, backslashes and control bytes and copies
 * only well-formed UTF-8, putting U+FFFD in place of each bad byte. RecordToJson builds one object
 * per record: it skips unnamed fields, writes integer fields unquoted, writes dates that are not
 * Valid as null, and quotes everything else through JsonQuote.
 */
#include "tools/zel-store/JsonLines.h"

#include <cstdio>

namespace {
// Length of the valid UTF-8 sequence at p, or 0.
size_t Utf8Length(std::string_view s, size_t p) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (p + n > s.size()) {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        unsigned char cc = static_cast<unsigned char>(s[p + i]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, these minimums reject overlong forms: C0 80 decodes to 0, below
    // 0x80, so it yields 0. Surrogates and values past 0x10FFFF are refused as well.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}
}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t p = 0; p < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++p;
        } else if (c < 0x20) {
            char buf[8];
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
            }
            ++p;
        } else if (size_t n = Utf8Length(text, p); n > 0) {
            out.append(text.substr(p, n));
            p += n;
        } else {
            // Only one byte is replaced before scanning resumes. So a three-byte sequence cut to
            // E4 B8 at the end gives two U+FFFD: B8 is not a lead byte either.
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
    out += '"';
    return out;
}

std::string RecordToJson(const CDbRecord& record) {
    std::string out = "{";
    bool first = true;
    for (size_t i = 0; i < record.GetDataCount(); ++i) {
        const std::string& name = record.GetNameAt(i);
        // Unnamed fields are dropped. `first` places the commas, so a record with no named fields
        // gives {}.
        if (name.empty()) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += JsonQuote(name);
        out += ':';
        const CBaseDbData* data = record.GetDataAt(i);
        switch (data->GetType()) {
            case MYDB_INTEGER:
            case MYDB_SMALLINT:
                // Integer values are written unquoted as their text.
                out += data->ToText();
                break;
            case MYDB_DATE:
                // A missing or unreadable date is shown as such, not as the
                // calendar's day zero.
                if (static_cast<const CDatetimeData*>(data)->GetStatus() !=
                    CDatetimeData::Status::Valid) {
                    out += "null";
                } else {
                    out += JsonQuote(data->ToText());
                }
                break;
            default:
                out += JsonQuote(data->ToText());
        }
    }
    out += '}';
    return out;
}
