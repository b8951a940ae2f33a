/*
 * Converts one character from UTF-8 to GBK through an iconv descriptor opened once for each
 * converter and closed only if opening succeeded.
 */
#include "plinth/core/GbkConverter.h"

#include <iconv.h>

#include <algorithm>
#include <array>

struct CGbkConverter::CState {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
};

CGbkConverter::CGbkConverter() : m_state(std::make_unique<CState>()) {
    m_state->cd = iconv_open("GBK", "UTF-8");
}

CGbkConverter::~CGbkConverter() {
    if (Usable()) {
        iconv_close(m_state->cd);
    }
}

bool CGbkConverter::Usable() const {
    return m_state->cd != reinterpret_cast<iconv_t>(-1);
}

std::optional<std::string> CGbkConverter::Convert(std::string_view character) {
    // At most eight input bytes are copied, which is enough for one UTF-8 character.
    std::array<char, 8> in_buf{};
    if (!Usable() || character.size() > in_buf.size()) {
        return std::nullopt;
    }
    std::copy(character.begin(), character.end(), in_buf.begin());
    std::array<char, 8> out_buf{};
    char* in_ptr = in_buf.data();
    size_t in_left = character.size();
    char* out_ptr = out_buf.data();
    size_t out_left = out_buf.size();
    // Resets the conversion state so an earlier failed call cannot affect this one.
    iconv(m_state->cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(m_state->cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // Fails unless every input byte was converted.
    if (r == static_cast<size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    return std::string(out_buf.data(), out_buf.size() - out_left);
}
