#pragma once
// Converts single characters from UTF-8 to GBK: glibc's iconv on Linux, the
// Chinese code page (936) of Windows there.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CGbkConverter {
public:
    CGbkConverter();
    ~CGbkConverter();
    CGbkConverter(const CGbkConverter&) = delete;
    CGbkConverter& operator=(const CGbkConverter&) = delete;

    // False when the system has no GBK converter.
    bool Usable() const;
    // The GBK bytes of one well-formed UTF-8 character; none when GBK cannot
    // hold it.
    std::optional<std::string> Convert(std::string_view character);

    struct CState;

private:
    std::unique_ptr<CState> m_state;
};
