// The command-line grammar the operators' tools share, on a grammar shaped
// like zel-store's: a global option, commands with options of their own,
// flags, repeatable options and arguments.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plinth/core/CommandLine.h"

namespace {

using namespace zel::cli;

// The grammar has "--db" as a global option taking a value. "list" takes exactly one argument.
// "search" has the flag "--full" and a valued "--limit". "import" has the flag "--unsigned" and a
// repeatable "--tag" and takes one or two arguments. "latest-date" takes no arguments. The grammar
// is static, so the reference returned stays valid across tests.
const CGrammar& StoreLike() {
    using enum OptionKind;
    static const CGrammar grammar = {
        {{"--db"}},
        {{"list", {}, 1, 1},
         {"search", {{"--full", Flag}, {"--limit"}}, 1, 1},
         {"import", {{"--unsigned", Flag}, {"--tag", RepeatedValue}}, 1, 2},
         {"latest-date"}}};
    return grammar;
}

// Returns the reason a line is rejected, or an empty string when it parses.
std::string Parse(const CGrammar& grammar, const std::vector<std::string_view>& args,
                  CCommandLine& line) {
    return ParseCommandLine(grammar, args, line);
}

TEST(CommandLine, WrongLinesNameTheirReason) {
    struct Case {
        std::vector<std::string_view> args;
        std::string reason;
    } cases[] = {
        {{}, "no command given"},
        {{"--db", "x"}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"list", "--bogus", "c"}, "unknown option --bogus"},
        {{"list", "-x", "c"}, "unknown option -x"},
        // A missing value never swallows the next option.
        {{"--db", "--limit", "5", "search", "k"}, "option --db needs a value"},
        {{"search", "k", "--limit"}, "option --limit needs a value"},
        {{"--db=", "list", "c"}, "option --db needs a value"},
        {{"--db", "", "list", "c"}, "option --db needs a value"},
        {{"search", "--full=yes", "k"}, "option --full takes no value"},
        {{"--db", "a", "list", "c", "--db", "b"}, "option --db is given more than once"},
        {{"--db=a", "list", "--db=a", "c"}, "option --db is given more than once"},
        {{"search", "--limit", "1", "--limit=2", "k"}, "option --limit is given more than once"},
        {{"list", "--full", "c"}, "option --full goes with search, not with list"},
        {{"list"}, "list takes one argument"},
        {{"list", "a", "b"}, "list takes one argument"},
        {{"latest-date", "x"}, "latest-date takes no argument"},
        {{"import"}, "import takes 1 to 2 arguments"},
    };
    // The arguments are joined into one text for SCOPED_TRACE, so a failing expectation names the
    // command line that caused it.
    for (const Case& c : cases) {
        std::string line_text;
        for (std::string_view a : c.args) {
            line_text += std::string(a) + " ";
        }
        SCOPED_TRACE(line_text);
        CCommandLine line;
        EXPECT_EQ(Parse(StoreLike(), c.args, line), c.reason);
        // A rejected line never turns on help.
        EXPECT_FALSE(line.help);
    }
}

// All four forms must give the same result. They cover options before and after the command, the
// "=" form, a flag written before its command's name, and "--" ending the options.
TEST(CommandLine, OptionsStandAnywhereInEitherForm) {
    struct Case {
        std::vector<std::string_view> args;
    } cases[] = {
        {{"--db", "s.db", "search", "--full", "--limit", "5", "key"}},
        {{"search", "key", "--db=s.db", "--limit=5", "--full"}},
        {{"--full", "search", "--limit", "5", "--db", "s.db", "key"}},
        {{"--db", "s.db", "search", "--full", "--limit", "5", "--", "key"}},
    };
    for (const Case& c : cases) {
        CCommandLine line;
        ASSERT_EQ(Parse(StoreLike(), c.args, line), "");
        EXPECT_EQ(line.command, "search");
        EXPECT_EQ(line.arguments, std::vector<std::string>{"key"});
        EXPECT_EQ(line.Value("--db"), "s.db");
        EXPECT_EQ(line.Value("--limit"), "5");
        EXPECT_TRUE(line.Has("--full"));
        EXPECT_FALSE(line.Has("--unsigned"));
    }
}

TEST(CommandLine, ValuesAndArgumentsThatLookLikeOptions) {
    // The same line object is reused across three parses. The expectations hold only if each parse
    // replaces what the previous one stored.
    CCommandLine line;
    // A value that begins with "--" is written with "="; one that begins with
    // a single "-" (a negative number) is taken as it is; after "--" every
    // word is an argument.
    ASSERT_EQ(Parse(StoreLike(), {"--db=--odd", "search", "--limit", "-1", "--", "--full"}, line),
              "");
    EXPECT_EQ(line.Value("--db"), "--odd");
    EXPECT_EQ(line.Value("--limit"), "-1");
    EXPECT_FALSE(line.Has("--full"));
    EXPECT_EQ(line.arguments, std::vector<std::string>{"--full"});
    // A value that names a command is a value; "-" alone is an argument.
    ASSERT_EQ(Parse(StoreLike(), {"--db", "list", "list", "-"}, line), "");
    EXPECT_EQ(line.Value("--db"), "list");
    EXPECT_EQ(line.arguments, std::vector<std::string>{"-"});
    // A repeatable option keeps every value, in order.
    ASSERT_EQ(Parse(StoreLike(), {"import", "--tag", "a", "p", "--tag=b", "q"}, line), "");
    EXPECT_EQ(line.Values("--tag"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(line.arguments, (std::vector<std::string>{"p", "q"}));
}

// Help is reported, with an empty reason, even next to an unknown command or option.
TEST(CommandLine, HelpWinsOverAnythingElse) {
    for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
             {"--help"}, {"-h"}, {"frobnicate", "--bogus", "-h"}, {"list", "--help"}}) {
        CCommandLine line;
        EXPECT_EQ(Parse(StoreLike(), args, line), "");
        EXPECT_TRUE(line.help);
    }
}

TEST(CommandLine, AToolWithoutCommandsOrWithAnOptionalOne) {
    using enum OptionKind;
    // The command with the empty name holds the options allowed when no command is given. "--out"
    // belongs to it and is therefore refused after "keygen".
    const CGrammar tool = {
        {}, {{"", {{"--out"}, {"--run", RepeatedValue}}}, {"keygen", {{"--no-password", Flag}}}}};
    CCommandLine line;
    EXPECT_EQ(Parse(tool, {"--out", "o"}, line), "");
    EXPECT_EQ(line.command, "");
    EXPECT_EQ(Parse(tool, {"keygen", "--no-password"}, line), "");
    EXPECT_EQ(line.command, "keygen");
    EXPECT_EQ(Parse(tool, {"keygn"}, line), "unknown command keygn");
    EXPECT_EQ(Parse(tool, {"--no-password"}, line),
              "option --no-password goes with keygen, not without a command");
    EXPECT_EQ(Parse(tool, {"keygen", "--out", "o"}, line), "option --out does not go with keygen");

    // A grammar with only the nameless command accepts no stray argument.
    const CGrammar plain = {{}, {{"", {{"--out"}}}}};
    EXPECT_EQ(Parse(plain, {"--out", "o", "stray"}, line), "unexpected argument stray");
}

TEST(CommandLine, WholeNumbersWithinTheirBounds) {
    // Both bounds are inclusive: 0 and 10 pass, while 11 fails. -1 is accepted only when the lower
    // bound allows it.
    EXPECT_EQ(ReadWholeNumber("0", 0, 10), 0);
    EXPECT_EQ(ReadWholeNumber("10", 0, 10), 10);
    EXPECT_EQ(ReadWholeNumber("11", 0, 10), std::nullopt);
    EXPECT_EQ(ReadWholeNumber("-1", 0, 10), std::nullopt);
    EXPECT_EQ(ReadWholeNumber("-1", -1, 10), -1);
    // Only bare decimal digits with an optional '-' are read. Spaces, '+', trailing text, hex and
    // decimals are all refused, and so is a value past the 64-bit range.
    for (const char* text : {"", " 1", "1 ", "+1", "1x", "0x1", "1.0", "99999999999999999999"}) {
        EXPECT_EQ(ReadWholeNumber(text, 0, INT64_MAX), std::nullopt) << text;
    }
}

}  // namespace
