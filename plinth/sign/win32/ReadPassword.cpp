/*
 * Reads the signing password from the environment variable when that is set. Otherwise it reads
 * from the console with echo off and shows the prompt on the console output. Characters are read
 * one at a time as UTF-16 up to a newline, then the console mode is restored and the line
 * converted by Narrow.
 */
#include <windows.h>

#include <cstdlib>

#include "plinth/core/win32/Wide.h"
#include "plinth/sign/Password.h"

namespace zel::sign {

// From the environment, else typed at the console with echo off.
std::optional<std::string> ReadSigningPassword(std::string_view prompt) {
    if (const char* env = std::getenv(kSignPasswordEnvironment)) {
        return std::string(env);
    }
    plinth_win32::CHandle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    plinth_win32::CHandle out(::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    // Without a console input whose mode can be read there is nothing to type at; a missing output
    // handle only loses the prompt and the closing newline.
    if (!in.Valid() || !::GetConsoleMode(in.Get(), &mode)) {
        return std::nullopt;
    }
    ::SetConsoleMode(in.Get(), mode & ~DWORD{ENABLE_ECHO_INPUT});
    const std::wstring wide_prompt = plinth_win32::Widen(prompt);
    DWORD written = 0;
    if (out.Valid()) {
        ::WriteConsoleW(out.Get(), wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()),
                        &written, nullptr);
    }
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    bool ended = false;
    // Reading stops at the newline, at a failed read or at a read that returned no character.
    while (::ReadConsoleW(in.Get(), &c, 1, &got, nullptr) && got == 1) {
        if (c == L'\n') {
            ended = true;
            break;
        }
        // Carriage returns are dropped anywhere in the line, not only at its end.
        if (c != L'\r') {
            line.push_back(c);
        }
    }
    ::SetConsoleMode(in.Get(), mode);
    // With echo off, Enter printed no newline, so one is written here.
    if (out.Valid()) {
        ::WriteConsoleW(out.Get(), L"\r\n", 2, &written, nullptr);
    }
    // Input ending with nothing typed gives no password, but an empty line ended by a newline
    // gives an empty one.
    if (!ended && line.empty()) {
        return std::nullopt;
    }
    return plinth_win32::Narrow(line);
}

}  // namespace zel::sign
