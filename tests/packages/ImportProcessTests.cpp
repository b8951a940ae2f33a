// The import and other processes (fork; Linux): a temporary folder on a small
// disk of a child's own mount namespace, and the leftovers of ended processes.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ImportFixture.h"

namespace {

using namespace importtest;

// The temporary folder on a small memory disk, mounted in a mount namespace
// of a child process's own (root, as in CI): the import needs room there for
// the decrypted copy and for the free-space reserve on top of it.
TEST_F(ImportTest, ATemporaryFolderWithoutRoomForTheReserveIsAFullDisk) {
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "a small disk needs the right to mount (root)";
    }
    const std::string package = Build(MakeContent());
    const std::string copy = root + "/copy.bin";
    const std::string before = Snapshot();
    struct Case {
        const char* what;
        const char* disk;
        ImportError error;
    };
    const Case cases[] = {
        {"room for the copy, not for the reserve", "size=64m", ImportError::DiskFull},
        {"room for both", "size=320m", ImportError::None},
    };
    for (const Case& c : cases) {
        std::filesystem::copy_file(package, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, c.disk) != 0) {
                ::_exit(100);
            }
            CMaterialStore own;
            CImportOutcome outcome;
            if (!own.Connect()) {
                ::_exit(101);
            }
            own.ImportPackage(copy, &outcome);
            ::_exit(static_cast<int>(outcome.error));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.error)) << c.what;
        if (c.error != ImportError::None) {
            EXPECT_EQ(Snapshot(), before) << c.what;
        } else {
            EXPECT_NE(Snapshot(), before) << c.what;
        }
    }
}

// A process id that no process has: a child that has ended.
pid_t EndedProcess() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(ImportTest, LeftoversOfEndedProcessesGoThoseOfLiveOnesStay) {
    const std::string own = tmp + "/zel-" + std::to_string(getuid());
    std::filesystem::create_directories(own);
    std::filesystem::permissions(own, std::filesystem::perms::owner_all);
    const std::string dead = std::to_string(EndedProcess());
    const std::string live = std::to_string(getppid());
    const std::string files[] = {
        own + "/import-" + dead + "-abc123",        own + "/import-" + live + "-abc123",
        root + "/.zel-inflate-" + dead + "-abc123", root + "/.zel-inflate-" + live + "-abc123",
        own + "/unrelated-" + dead + "-abc123",
    };
    for (const auto& f : files) {
        WriteFile(f, std::string(1000, 'x'));
    }
    CImportOutcome outcome;
    ASSERT_EQ(store->ImportPackage(Build(MakeContent()), &outcome), 1);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_TRUE(std::filesystem::exists(files[1]));
    EXPECT_FALSE(std::filesystem::exists(files[2]));
    EXPECT_TRUE(std::filesystem::exists(files[3]));
    EXPECT_TRUE(std::filesystem::exists(files[4]));
}

}  // namespace
