#pragma once
// A reader of profile (INI) files with the behaviour of the classic profile
// functions: section and key names compare case-insensitively (ASCII), the
// first matching section and key win, values lose surrounding white space and
// one pair of matching quotes, texts are cut at 259 bytes, lines starting
// with ';' are comments, and lines end at LF, CR LF or a bare CR. A missing or unreadable file
// reads as empty.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

// The longest text a read returns, in bytes (a 260-byte buffer with its
// terminating zero).
inline constexpr std::size_t kProfileTextMax = 259;

class CProfileFile {
public:
    CProfileFile() = default;

    // Reads the file at the path; missing or unreadable files give an empty profile.
    static CProfileFile Load(const std::string& path);
    // Parses the text of a profile file.
    static CProfileFile Parse(std::string_view text);

    // The value of the key, or the default when the section or key is absent.
    // The result is cut at kProfileTextMax bytes (never inside a UTF-8 character).
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view def) const;

    // The value read as a decimal integer: optional white space and sign, then
    // the digits up to the first other character (0 when there are none),
    // counted modulo 2^32 as the classic reader does (4294967296 reads as 0).
    // The default when the key is absent or its value is empty.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // True when the section holds the key.
    bool HasKey(std::string_view section, std::string_view key) const;

private:
    // Keys by their lower-case name; the first of a name wins.
    using Section = std::unordered_map<std::string, std::string>;
    const std::string* Find(std::string_view section, std::string_view key) const;

    // Sections by their lower-case name; only the first of a name is kept.
    std::unordered_map<std::string, Section> m_sections;
};

// The classic profile functions, reading the file at each call.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::string& path);

// Reads the plain decimal number a text begins with, as versions are
// written: an optional "-", digits and at most one decimal point ("1.5",
// "1.2.3" is 1.2). 0.0 when the text does not begin with one: white space,
// "+", an exponent's letter, "nan", "inf" and hexadecimal are no part of a
// number here. Independent of the process locale.
double ParseLeadingDouble(std::string_view text);

// Cuts the text to at most max bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t max);
