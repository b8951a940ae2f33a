// The program's temporary folder is shared by its processes: one of them
// removes it when it empties it, while another is making a file in it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plinth/core/Files.h"
#include "tests/support/TempFolder.h"

namespace {

// Makes and removes temporary files in a loop; the count of failures.
int Churn(int rounds) {
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::string path = GeneralTempMDBFilePath();
        if (path.empty()) {
            ++failures;
            continue;
        }
        RemoveTempFile(path);  // empties the folder and removes it
    }
    return failures;
}

TEST(TempFiles, ProcessesMakingAndEmptyingTheFolderTogetherNeverFail) {
    const zel_test::CTempFolder folder("zel-temp-race");
    const zel_test::CScopedEnv tmpdir("TMPDIR", folder.Root().c_str());

    constexpr int kRounds = 3000;
    pid_t children[3];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(Churn(kRounds) == 0 ? 0 : 1);
        }
    }
    EXPECT_EQ(Churn(kRounds), 0);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace

namespace {

// The folder's name in a private temporary root.
struct CTempRoot {
    zel_test::CTempFolder folder{"zel-temp-root"};
    zel_test::CScopedEnv tmpdir{"TMPDIR", folder.Root().c_str()};
    std::string root = folder.Root().generic_string();
    std::string own = root + "/zel-" + std::to_string(::getuid());
};

TEST(TempFiles, OurOwnFolderLeftOpenIsClosedAgainAndUsed) {
    CTempRoot t;
    ASSERT_EQ(::mkdir(t.own.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(t.own.c_str(), 0755), 0);
    const std::string path = GeneralTempMDBFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), t.own);
    struct stat st {};
    ASSERT_EQ(::stat(t.own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    RemoveTempFile(path);
}

TEST(TempFiles, AFolderOfTheNameThatIsNotOursIsNeverUsed) {
    CTempRoot t;
    // A file of the folder's name, and a link to a folder elsewhere.
    {
        std::ofstream(t.own) << "x";
        EXPECT_EQ(GeneralTempMDBFilePath(), "");
        std::filesystem::remove(t.own);
    }
    const std::string elsewhere = t.root + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), t.own.c_str()), 0);
    EXPECT_EQ(GeneralTempMDBFilePath(), "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(t.own);
    // Another user's folder (as root the test can make one; otherwise the
    // check is the same as for the link above).
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(t.own.c_str(), 0700), 0);
        ASSERT_EQ(::chown(t.own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(GeneralTempMDBFilePath(), "");
        EXPECT_TRUE(std::filesystem::is_empty(t.own));
    }
}

}  // namespace
