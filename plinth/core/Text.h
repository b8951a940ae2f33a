#pragma once
// Small text helpers shared by the programs, the server and the tools.
// Everything here works on bytes and ASCII only, independent of the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The white space the profile reader and the protocol parsers skip.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The text without the given characters at either end.
std::string_view Trim(std::string_view text, std::string_view chars = kWhiteSpace);

// ASCII upper-case letters turned to lower case; other bytes as they are.
char LowerAscii(char c);
std::string LowerAscii(std::string_view text);

// True when the two texts are equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The UTF-8 bytes of one code point appended to `out`; a value that is no
// character (0, a surrogate, past U+10FFFF) becomes U+FFFD.
void AppendUtf8(std::string& out, uint32_t code_point);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int HexDigitValue(char c);

// The plain decimal number the text begins with: an optional "-", digits
// with at most one decimal point among or before them ("1.5", "-0.9", ".5");
// reading stops at the first other character, so "1.2.3" is 1.2. A text
// that does not begin so (white space, "+", "nan", "inf", "0x10") has no
// number. Independent of the locale.
std::optional<double> ReadLeadingDecimal(std::string_view text);
