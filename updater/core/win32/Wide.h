#pragma once
// UTF-8 text and paths of our code as the UTF-16 that the system's wide
// functions take, and back. Only the Windows sources of this folder use it.

#include <windows.h>

#include <string>
#include <string_view>

namespace zel_updater_win32 {

inline std::wstring Wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    }
    return out;
}

inline std::string Utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

// A path of ours ("/" between its parts) in the system's form.
inline std::wstring NativePath(std::string_view path) {
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return wide;
}

// A path from the system in our form.
inline std::string OurPath(std::wstring_view path) {
    std::string text = Utf8(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// Owns a handle of the kernel and closes it.
class CHandle {
public:
    CHandle() = default;
    explicit CHandle(HANDLE h) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != nullptr; }
    bool Close() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h == nullptr || ::CloseHandle(h) != 0;
    }

private:
    HANDLE m_h = nullptr;
};

// Text for a system error code, for the log.
inline std::string ErrorText(DWORD code) {
    return "Windows error " + std::to_string(code);
}

}  // namespace zel_updater_win32
