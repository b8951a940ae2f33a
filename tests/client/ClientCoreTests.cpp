// Headless pieces of the client shell: the web addresses and their GBK
// encoding, the computer identifier, the single-instance marker.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/view/NavAddresses.h"
#include "plinth/core/ComputerId.h"
#include "plinth/core/GbkUrl.h"
#include "plinth/core/InstanceMarker.h"
#include "tests/support/TempFolder.h"

namespace {

using ScopedEnv = zel_test::CScopedEnv;

TEST(PercentEncodeGbk, EncodesChineseAsGbkBytesAndLeavesAsciiAlone) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The table covers the empty string, plain ASCII, reserved characters that stay as they are,
    // Chinese text, full-width punctuation, and bad input.
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        // 公 = B9 AB, 务 = CE F1, 员 = D4 B1 in GBK.
        {"公务员", "%B9%AB%CE%F1%D4%B1"},
        // "&", "=", "%", "+" and spaces are not escaped.
        {"a&b=c", "a&b=c"},
        {"申论&行测", "%C9%EA%C2%DB&%D0%D0%B2%E2"},
        {"100% +x y", "100% +x y"},
        // Full-width comma (A3 AC) and the middle dot (A1 A4).
        {"，·", "%A3%AC%A1%A4"},
        // A character GBK cannot hold, and broken UTF-8, become "?".
        {"考\xF0\x9F\x98\x80试", "%BF%BC?%CA%D4"},
        {"a\xE5\x85z", "a??z"},
        {"\xFF", "?"},
    };
    for (const Case& c : cases) {
        // The input is streamed into the failure message so a failing case can be told from the
        // others.
        EXPECT_EQ(PercentEncodeGbk(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(NavAddresses, AreBuiltOnTheDefaultHosts) {
    // Each CScopedEnv with nullptr keeps the variable unset for the test's scope, so the built-in
    // default hosts apply. The variables go back to their previous state when the scope ends.
    ScopedEnv portal("ZEL_PORTAL_HOST", nullptr);
    ScopedEnv search("ZEL_SEARCH_HOST", nullptr);
    ScopedEnv forum("ZEL_FORUM_HOST", nullptr);
    EXPECT_EQ(HomeAddress(), "http://portal.zhixingxia.example/gwy/");
    EXPECT_EQ(OnlineExamAddress(), "http://search.zhixingxia.example/search/gwy/examonline/");
    EXPECT_EQ(ForumAddress(), "http://bbs.zhixingxia.example/");
    // The folder is passed with its trailing slash, and "help.html" is appended directly to it.
    EXPECT_EQ(HelpPagePath("/opt/zel/"), "/opt/zel/help.html");
    // 知 D6 AA, 行 D0 D0, 匣 CF BB; the ID follows unescaped.
    EXPECT_EQ(FeedbackAddress("0123ABCD"),
              "http://search.zhixingxia.example/search/quorilsite/getbox.asp?SiteName="
              "%B9%AB%CE%F1%D4%B1%BF%BC%CA%D4%D6%AA%D0%D0%CF%BB3.0Doza&ID=0123ABCD");
    // The "&" between the words passes through unescaped, as PercentEncodeGbk leaves it, so the
    // query reads as two parts.
    EXPECT_EQ(WebSearchAddress("国考&申论"),
              "http://search.zhixingxia.example/search/gwy/Search.asp?Keywords="
              "%B9%FA%BF%BC&%C9%EA%C2%DB");
    // An empty keyword still produces the full address, with an empty value after "Keywords=".
    EXPECT_EQ(WebSearchAddress(""),
              "http://search.zhixingxia.example/search/gwy/Search.asp?Keywords=");
}

TEST(NavAddresses, FollowTheOperatorsHostOverrides) {
    // Each override replaces only the host, and paths such as "/gwy/" stay the same.
    ScopedEnv portal("ZEL_PORTAL_HOST", "www.example.org");
    ScopedEnv search("ZEL_SEARCH_HOST", "so.example.org");
    ScopedEnv forum("ZEL_FORUM_HOST", "bbs.example.org");
    EXPECT_EQ(HomeAddress(), "http://www.example.org/gwy/");
    EXPECT_EQ(OnlineExamAddress(), "http://so.example.org/search/gwy/examonline/");
    EXPECT_EQ(ForumAddress(), "http://bbs.example.org/");
    EXPECT_EQ(WebSearchAddress("x"), "http://so.example.org/search/gwy/Search.asp?Keywords=x");
}

TEST(NavAddresses, AHostMayCarryAPortAndABadPortKeepsTheDefault) {
    {
        ScopedEnv portal("ZEL_PORTAL_HOST", "127.0.0.1:1981");
        ScopedEnv search("ZEL_SEARCH_HOST", "localhost:65535");
        // Ports 1 and 65535, the lowest and highest valid ports, are both accepted and kept as
        // given.
        ScopedEnv forum("ZEL_FORUM_HOST", "127.0.0.1:1");
        EXPECT_EQ(HomeAddress(), "http://127.0.0.1:1981/gwy/");
        EXPECT_EQ(OnlineExamAddress(), "http://localhost:65535/search/gwy/examonline/");
        EXPECT_EQ(ForumAddress(), "http://127.0.0.1:1/");
    }
    for (const char* bad :
         {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", ":1981", "127.0.0.1:19x1", "a b:1981"}) {
        ScopedEnv portal("ZEL_PORTAL_HOST", bad);
        EXPECT_EQ(HomeAddress(), "http://portal.zhixingxia.example/gwy/") << bad;
    }
}

TEST(ComputerId, IsAStableKeyedHashThatHidesTheMachineId) {
    const std::string a = ComputerIDFromMachineId("4c4c4544004a3510804bb4c04f4a3232");
    // The identifier is always 32 upper-case hexadecimal characters, whatever the length of the
    // input.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // A trailing newline is ignored, so an id read together with its line end gives the same
    // result.
    EXPECT_EQ(a, ComputerIDFromMachineId("4c4c4544004a3510804bb4c04f4a3232\n"));
    // Changing the last input character changes the output, so the whole input reaches the hash.
    EXPECT_NE(a, ComputerIDFromMachineId("4c4c4544004a3510804bb4c04f4a3233"));
    // The start of the raw id, upper-cased, must not show up anywhere in the result.
    EXPECT_EQ(a.find("4C4C4544"), std::string::npos);
    // This machine's identifier does not change between calls.
    EXPECT_EQ(GetComputerID(), GetComputerID());
    EXPECT_EQ(GetComputerID().size(), 32u);
}

class InstanceMarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name combines the process id and the test's name, so parallel runs and
        // separate tests never share marker files.
        m_dir = std::filesystem::temp_directory_path() /
                ("zel-marker-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        // Marker files are placed under XDG_RUNTIME_DIR, which points at this folder for the whole
        // test.
        m_env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir.c_str());
    }
    void TearDown() override {
        // The environment is restored before the folder is removed, so no marker code is left
        // pointing at a deleted path.
        m_env.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Result of an Acquire made by a separate process, which exits at once.
    static CInstanceMarker::Result AcquireInChild(const char* name) {
        // A second holder must be another process, so the child tries to acquire while the parent
        // keeps its own marker.
        pid_t pid = fork();
        if (pid == 0) {
            CInstanceMarker m;
            // The Result travels back as the exit status, and _exit ends the child without running
            // the parent's copied cleanup. WEXITSTATUS keeps only 8 bits, so Result values must
            // lie in 0..255.
            _exit(static_cast<int>(m.Acquire(name)));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return static_cast<CInstanceMarker::Result>(WEXITSTATUS(status));
    }

    std::filesystem::path m_dir;
    std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(InstanceMarkerTest, RefusesASecondHolderUntilTheFirstLetsGo) {
    CInstanceMarker first;
    ASSERT_EQ(first.Acquire("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::Acquired);
    EXPECT_EQ(CInstanceMarker::LockFilePath("ZEL_CLIENT_EVENT_"),
              (m_dir / "ZEL_CLIENT_EVENT_").string());
    // While first holds the marker, another process is told it is held elsewhere, not that
    // acquiring failed.
    EXPECT_EQ(AcquireInChild("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::HeldElsewhere);
    // A marker of another name is independent.
    EXPECT_EQ(AcquireInChild("OTHER_MARKER"), CInstanceMarker::Result::Acquired);
    first.Release();
    EXPECT_FALSE(first.IsHeld());
    // After Release the same name can be acquired again by another process.
    EXPECT_EQ(AcquireInChild("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::Acquired);
}

TEST_F(InstanceMarkerTest, AKilledHolderNeverBlocksTheNextStart) {
    // The pipe lets the parent wait until the child has really acquired, so the check below cannot
    // run too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        CInstanceMarker m;
        char ok = m.Acquire("ZEL_CLIENT_EVENT_") == CInstanceMarker::Result::Acquired ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        // pause sleeps until a signal arrives, so the child keeps the marker until SIGKILL ends
        // it.
        pause();  // killed below, marker still held
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(AcquireInChild("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::HeldElsewhere);
    // SIGKILL gives the child no chance to release or clean up. The next Acquire must still
    // succeed on a marker no one let go of.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    CInstanceMarker next;
    EXPECT_EQ(next.Acquire("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::Acquired);
}

TEST_F(InstanceMarkerTest, AnUnusableFolderIsAFailureNotABlock) {
    // A folder that does not exist yields Failed, which callers can tell apart from another
    // running client.
    ScopedEnv bad("XDG_RUNTIME_DIR", "/nonexistent/zel-no-such-folder");
    CInstanceMarker m;
    EXPECT_EQ(m.Acquire("ZEL_CLIENT_EVENT_"), CInstanceMarker::Result::Failed);
    EXPECT_FALSE(m.IsHeld());
}

}  // namespace
