/*
 * Converts single characters from UTF-8 to code page 936 through the Windows API; the private
 * state holds nothing here.
 */
#include "plinth/core/GbkConverter.h"

#include "plinth/core/win32/Wide.h"

struct CGbkConverter::CState {};

CGbkConverter::CGbkConverter() : m_state(std::make_unique<CState>()) {}
CGbkConverter::~CGbkConverter() = default;

bool CGbkConverter::Usable() const {
    // Usable only when the system has code page 936 installed.
    return ::IsValidCodePage(936) != 0;
}

std::optional<std::string> CGbkConverter::Convert(std::string_view character) {
    const std::wstring wide = plinth_win32::Widen(character);
    if (wide.empty()) {
        return std::nullopt;
    }
    char out[8] = {};
    BOOL lossy = FALSE;
    const int n =
        ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                              out, sizeof(out), nullptr, &lossy);
    // No-best-fit together with the lossy flag rejects any character that would otherwise be
    // replaced by an approximation or the default character.
    if (n <= 0 || lossy) {
        return std::nullopt;
    }
    return std::string(out, static_cast<size_t>(n));
}
