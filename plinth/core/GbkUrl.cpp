#include "plinth/core/GbkUrl.h"

#include "plinth/core/GbkConverter.h"

namespace {

// Length of the UTF-8 sequence that starts with the byte, 0 when it cannot
// start one.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

void AppendEncoded(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
}
}  // namespace

std::string PercentEncodeGbk(std::string_view utf8) {
    std::string out;
    CGbkConverter gbk;
    size_t i = 0;
    while (i < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += utf8[i++];
            continue;
        }
        // Convert one character at a time, so that one that GBK cannot hold
        // (or a broken sequence) costs only itself.
        size_t len = SequenceLength(lead);
        if (len == 0 || i + len > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        bool continuation_ok = true;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) {
                continuation_ok = false;
            }
        }
        if (!continuation_ok || !gbk.Usable()) {
            out += '?';
            ++i;
            continue;
        }
        if (std::optional<std::string> bytes = gbk.Convert(utf8.substr(i, len))) {
            AppendEncoded(out, *bytes);
        } else {
            out += '?';
        }
        i += len;
    }
    return out;
}
