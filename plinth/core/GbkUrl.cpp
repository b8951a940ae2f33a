#include "plinth/core/GbkUrl.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace {
struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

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
    IconvHandle cd(iconv_open("GBK", "UTF-8"));
    if (cd.get() == reinterpret_cast<void*>(-1)) {
        cd.release();
    }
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
        if (!continuation_ok || !cd) {
            out += '?';
            ++i;
            continue;
        }
        std::array<char, 8> in_buf{};
        std::copy_n(utf8.data() + i, len, in_buf.begin());
        std::array<char, 8> out_buf{};
        char* in_ptr = in_buf.data();
        size_t in_left = len;
        char* out_ptr = out_buf.data();
        size_t out_left = out_buf.size();
        iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left);
        if (r == static_cast<size_t>(-1) || in_left != 0) {
            out += '?';
        } else {
            AppendEncoded(out, std::string_view(out_buf.data(), out_buf.size() - out_left));
        }
        i += len;
    }
    return out;
}
