// Starting a program detached: every argument arrives as it was given, blanks,
// quotes, backslashes and Chinese included (on Windows the command line is
// quoted for the C runtime's parser and read back as UTF-16).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plinth/core/FileSystem.h"
#include "plinth/core/NamedEvent.h"
#include "plinth/core/Paths.h"
#include "plinth/core/Spawn.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(Spawn, EveryArgumentArrivesAsGiven) {
    const std::vector<std::string> given = {"plain",        "two words",      "",
                                            "say \"hi\"",   "C:\\path\\",     "a\\\\\"b",
                                            "ends with \\", "tab\there",      "公务员 考试",
                                            "--flag=值",    "trailing space "};
    zel_test::CTempFolder temp("zel-spawn");
    const std::string out = Utf8FromPath(temp.Root()) + "/参数.txt";
    const std::string name = "zel-spawn-test-" + std::to_string(CurrentProcessId());
    auto done = CNamedEvent::Create(name);
    ASSERT_NE(done, nullptr);
    std::vector<std::string> args = {name, out};
    args.insert(args.end(), given.begin(), given.end());
    ASSERT_TRUE(StartProgramDetached(GetExePath() + "zel_args_helper" ZEL_EXE_SUFFIX, args));
    // The helper signals once it has written the file (a generous bound: a
    // first start under Wine is slow).
    ASSERT_TRUE(done->Wait(std::chrono::seconds(120)));
    std::string expected;
    for (const std::string& arg : given) {
        expected += arg + "\n";
    }
    EXPECT_EQ(zel_test::ReadFile(PathFromUtf8(out)), expected);
}

TEST(Spawn, AMissingProgramIsNotStarted) {
    zel_test::CTempFolder temp("zel-spawn");
    EXPECT_FALSE(StartProgramDetached(Utf8FromPath(temp.Root()) + "/无此程序" ZEL_EXE_SUFFIX));
}

}  // namespace
