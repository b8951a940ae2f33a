// The profile reader behaves like the classic profile functions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "manifest/ProfileReader.h"

namespace {

// The default "dflt" is never a parsed value, so a missing key can be told apart from an empty
// value.
struct StringCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
};

class ProfileStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(ProfileStringTest, ReadsValue) {
    const StringCase& c = GetParam();
    EXPECT_EQ(CProfileFile::Parse(c.text).GetString(c.section, c.key, "dflt"), c.expected)
        << c.what;
}

// Longer than the 259-byte cut, so the cut case has bytes to drop.
const std::string kLong(300, 'v');
// 258 ASCII bytes then a three-byte character: a cut at 259 would split it.
const std::string kLongUtf8 = std::string(258, 'a') + "版本";

// Traces: "only one pair removed" turns ""x"" into "x" with its quotes kept. "first section wins"
// looks only in the first [S], so K in the second is not found and the default comes back. In "CR
// ends a value", \r is a line end, so w forms its own line without "=" and is ignored. Unlike
// ParseLeadingDouble, these string reads trim padding.
INSTANTIATE_TEST_SUITE_P(
    Quirks, ProfileStringTest,
    testing::Values(
        StringCase{"plain", "[System]\nVersion=1.5\n", "System", "Version", "1.5"},
        StringCase{"names ignore case", "[SYSTEM]\nversion=1.5\n", "system", "VERSION", "1.5"},
        StringCase{"padding trimmed", "  [ System ]  \n  Version  =   1.5   \n", "System",
                   "Version", "1.5"},
        StringCase{"double quotes removed", "[S]\nK=\"a b \"\n", "S", "K", "a b "},
        StringCase{"single quotes removed", "[S]\nK='x'\n", "S", "K", "x"},
        StringCase{"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
        StringCase{"unmatched quote kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
        StringCase{"comment line skipped", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
        StringCase{"text after ; is value", "[S]\nK=1.0 ; note\n", "S", "K", "1.0 ; note"},
        StringCase{"first key wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        StringCase{"first section wins", "[S]\nA=1\n[S]\nK=2\n", "S", "K", "dflt"},
        StringCase{"missing key gives default", "[S]\nA=1\n", "S", "K", "dflt"},
        StringCase{"missing section gives default", "[T]\nK=1\n", "S", "K", "dflt"},
        StringCase{"key before any section ignored", "K=1\n[S]\n", "S", "K", "dflt"},
        StringCase{"empty value", "[S]\nK=\n", "S", "K", ""},
        StringCase{"CRLF lines", "[S]\r\nK=v\r\n", "S", "K", "v"},
        StringCase{"bare CR lines", "[S]\rA=1\rK=v\r", "S", "K", "v"},
        StringCase{"mixed line ends", "[S]\rA=1\r\nB=2\n[T]\rK=w", "T", "K", "w"},
        StringCase{"CR ends a value", "[S]\rK=v\rw\r", "S", "K", "v"},
        StringCase{"byte order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
        StringCase{"value with =", "[S]\nK=a=b\n", "S", "K", "a=b"},
        StringCase{"line without = ignored", "[S]\nK\nK=v\n", "S", "K", "v"},
        StringCase{"no final newline", "[S]\nK=v", "S", "K", "v"},
        StringCase{"cut at 259 bytes", "[S]\nK=" + kLong + "\n", "S", "K", kLong.substr(0, 259)},
        StringCase{"cut never splits a character", "[S]\nK=" + kLongUtf8 + "\n", "S", "K",
                   kLongUtf8.substr(0, 258)},
        StringCase{"UTF-8 value", "[FileInfo]\nFileName0=资料/帮助.html\n", "FileInfo", "FileName0",
                   "资料/帮助.html"}));

// Both nullptr and "" give the default 77, so for integers an empty value counts as missing.
// GetString instead returns "" for an empty value.
struct IntCase {
    const char* value;  // nullptr: no key at all
    int expected;
};

class ProfileIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ProfileIntTest, ReadsLeadingInteger) {
    const IntCase& c = GetParam();
    std::string text = "[S]\n";
    if (c.value != nullptr) {
        text += std::string("K=") + c.value + "\n";
    }
    // The default 77 cannot come from any value in the table, so getting it back shows the default
    // was used.
    EXPECT_EQ(CProfileFile::Parse(text).GetInt("S", "K", 77), c.expected)
        << (c.value ? c.value : "(absent)");
}

// Worked wraps: 4294967297 is 2^32 + 1, which gives 1. 99999999999 minus 23 × 4294967296 gives
// 1215752191. The integer reader also skips leading spaces, accepts "+" and strips quotes, as "
// -3", "+4" and "\"7\"" show.
INSTANTIATE_TEST_SUITE_P(
    Quirks, ProfileIntTest,
    testing::Values(IntCase{"12", 12}, IntCase{"12abc", 12}, IntCase{" -3", -3}, IntCase{"+4", 4},
                    IntCase{"abc", 0}, IntCase{"\"7\"", 7}, IntCase{"", 77}, IntCase{nullptr, 77},
                    // Numbers that do not fit wrap modulo 2^32.
                    IntCase{"2147483647", 2147483647}, IntCase{"2147483648", -2147483647 - 1},
                    IntCase{"4294967295", -1}, IntCase{"4294967296", 0}, IntCase{"4294967297", 1},
                    IntCase{"-2147483648", -2147483647 - 1}, IntCase{"-2147483649", 2147483647},
                    IntCase{"-4294967296", 0}, IntCase{"99999999999", 1215752191},
                    IntCase{"-99999999999", -1215752191}));

// The free functions take the file path on each call; a file that cannot be opened gives the
// defaults, not an error.
TEST(ProfileReader, MissingFileReadsAsDefaults) {
    const std::string path = "/nonexistent-folder/ZELUpDate.ini";
    EXPECT_EQ(GetPrivateProfileString("System", "Version", "", path), "");
    EXPECT_EQ(GetPrivateProfileInt("System", "FileCount", 0, path), 0);
}

// One text and the value ParseLeadingDouble must return for it.
struct DoubleCase {
    std::string text;
    double expected;
};

class LeadingDoubleTest : public testing::TestWithParam<DoubleCase> {};

// NaN and infinity are rejected for every input before the value is compared within a few units in
// the last place.
TEST_P(LeadingDoubleTest, ReadsThePlainDecimalTheTextBeginsWith) {
    const double read = ParseLeadingDouble(GetParam().text);
    EXPECT_FALSE(std::isnan(read) || std::isinf(read)) << GetParam().text;
    EXPECT_DOUBLE_EQ(read, GetParam().expected) << GetParam().text;
}

// The digits and at most one dot are read from the very start: "1.2.3" stops at the second dot and
// gives 1.2, "3,5" stops at the comma and gives 3.0, and "1e400" stops at "e" and gives 1.0. A
// bare "-", "." or "-." has no digit and gives 0.0. Unlike GetInt, leading white space or "+"
// gives 0.0.
INSTANTIATE_TEST_SUITE_P(
    Versions, LeadingDoubleTest,
    testing::Values(DoubleCase{"1.5", 1.5}, DoubleCase{"1.2.3", 1.2}, DoubleCase{"abc", 0.0},
                    DoubleCase{"", 0.0}, DoubleCase{"-0.9", -0.9}, DoubleCase{".5x", 0.5},
                    DoubleCase{"3,5", 3.0}, DoubleCase{"1.10", 1.1}, DoubleCase{"7.", 7.0},
                    // An exponent's letter ends the number as any letter does.
                    DoubleCase{"1e2", 1.0}, DoubleCase{"2E-1", 2.0},
                    // No white space, no "+", no words, no hexadecimal.
                    DoubleCase{"  2", 0.0}, DoubleCase{"\t2", 0.0}, DoubleCase{"+4", 0.0},
                    DoubleCase{"nan", 0.0}, DoubleCase{"NAN(123)", 0.0}, DoubleCase{"-nan", 0.0},
                    DoubleCase{"inf", 0.0}, DoubleCase{"-Infinity", 0.0}, DoubleCase{"0x10", 0.0},
                    DoubleCase{"0x1p3", 0.0}, DoubleCase{"-", 0.0}, DoubleCase{".", 0.0},
                    DoubleCase{"-.", 0.0},
                    // Too many digits for a double is no number, never infinity.
                    DoubleCase{"1e400", 1.0}, DoubleCase{"1" + std::string(400, '0'), 0.0}));

}  // namespace
