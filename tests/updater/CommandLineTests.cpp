// The client's process id on the Updater's command line.
#include <gtest/gtest.h>

#include "updater/core/CommandLine.h"

namespace {

struct Case {
    const char* what;
    std::vector<std::string_view> args;
    std::optional<std::int32_t> pid;
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ReadsTheClientProcessId) {
    // The expected value is an optional, so a case that expects no number fails if the parser
    // returns any value, even 0.
    EXPECT_EQ(ParseClientProcessId(GetParam().args), GetParam().pid) << GetParam().what;
}

// The cases show how the argument after the first standalone "-u" is read. One leading dash is
// dropped and the leading digits are taken. The result is 0 when there are no digits or the value
// exceeds the int32 maximum, and empty when no "-u" appears. "-u" inside the program path or
// inside a longer argument does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        Case{"as the client writes it", {"/opt/zel/Updater", "-u", "-0000004242"}, 4242},
        Case{"path with spaces", {"/home/me/my programs/Updater", "-u", "-0000000007"}, 7},
        Case{"-u inside the program path",
             {"/home/me/my-utils/zel/Updater", "-u", "-0000004242"},
             4242},
        Case{"-u inside a later argument", {"Updater", "--x-u", "-u", "-12"}, 12},
        Case{"no -u: the program ends", {"Updater"}, std::nullopt},
        Case{"-u only in a path", {"/home/me/my-utils/Updater", "-0000004242"}, std::nullopt},
        Case{"-u without number", {"Updater", "-u"}, 0},
        Case{"number without dash", {"Updater", "-u", "4242"}, 4242},
        Case{"digits end the number", {"Updater", "-u", "-42abc"}, 42},
        Case{"no digits", {"Updater", "-u", "-abc"}, 0},
        Case{"too large for an id", {"Updater", "-u", "-99999999999"}, 0},
        Case{"the largest id", {"Updater", "-u", "-2147483647"}, 2147483647},
        Case{"one past the largest id", {"Updater", "-u", "-2147483648"}, 0},
        Case{"first -u decides", {"Updater", "-u", "-5", "-u", "-6"}, 5}));

TEST(UpdaterCommand, TellsHelpWrongAndInstallApart) {
    using Kind = CUpdaterCommand::Kind;
    struct CommandCase {
        std::vector<std::string_view> args;
        Kind kind;
        std::int32_t pid;
    };
    // Help wins even after a valid "-u" number. "-0000000000" is Install with pid 0, while "-abc"
    // and "-" are Wrong, although ParseClientProcessId gives 0 for all three.
    const CommandCase cases[] = {
        {{"Updater"}, Kind::Nothing, 0},
        {{"Updater", "--help"}, Kind::Help, 0},
        {{"Updater", "-h"}, Kind::Help, 0},
        {{"Updater", "-u", "-0000004242", "--help"}, Kind::Help, 0},
        {{"Updater", "-x", "-0000004242"}, Kind::Wrong, 0},
        {{"Updater", "4242"}, Kind::Wrong, 0},
        {{"Updater", "-u"}, Kind::Wrong, 0},
        {{"Updater", "-u", "-abc"}, Kind::Wrong, 0},
        {{"Updater", "-u", "-"}, Kind::Wrong, 0},
        {{"Updater", "-u", "-0000004242"}, Kind::Install, 4242},
        {{"Updater", "-u", "-0000000000"}, Kind::Install, 0},
        {{"Updater", "-u", "4242"}, Kind::Install, 4242},
        {{"Updater", "-u", "-42abc"}, Kind::Install, 42},
    };
    for (const CommandCase& c : cases) {
        // The arguments are joined with spaces so that the trace names the failing case.
        std::string line;
        for (std::string_view a : c.args) {
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        const CUpdaterCommand command = ReadUpdaterCommand(c.args);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.pid, c.pid);
        // An error text must be set exactly when the command is Wrong.
        EXPECT_EQ(command.error.empty(), c.kind != Kind::Wrong);
    }
}

}  // namespace
