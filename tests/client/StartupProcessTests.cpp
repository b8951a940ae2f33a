// The client program as real processes: a second start is refused while the
// first runs (and brings the first one's window to the front), and neither a
// first instance that ended nor one that was killed blocks the next start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using zel_test::ReadFile;

namespace fs = std::filesystem;

class ClientProcess {
public:
    ClientProcess(const fs::path& root, const std::string& tag) : m_err(root / (tag + ".err")) {
        const char* bin = std::getenv("BUILD_BIN");
        std::string program = std::string(bin ? bin : ".") + "/ZELClient";
        std::vector<std::string> env = {
            "QT_QPA_PLATFORM=offscreen",
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
            "ZEL_STARTUP_REPORT=1",
            "HOME=" + root.string(),
            "PATH=/usr/bin:/bin",
        };
        if (geteuid() == 0) {
            env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ClientProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }
    std::string Stderr() const { return ReadFile(m_err); }

    // Waits until the main window is shown (the start-up report line).
    bool WaitShown(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Stderr().find("ZELClient: startup") != std::string::npos) {
                return true;
            }
            if (Exited(std::chrono::milliseconds(100))) {
                return false;
            }
        }
        return false;
    }
    // True when the process has ended within the time; its exit status then
    // is in Status().
    bool Exited(std::chrono::milliseconds limit) {
        if (m_exited) {
            return true;
        }
        auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_exited = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    int Status() const { return m_status; }

private:
    fs::path m_err;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_exited = false;
};

class StartupProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp.emplace("zel-startup");
        m_root = m_temp->Root();
        for (const char* sub : {"data", "config", "runtime"}) {
            fs::create_directories(m_root / sub);
        }
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
    }
    void TearDown() override { m_temp.reset(); }
    std::optional<zel_test::CTempFolder> m_temp;
    fs::path m_root;
};

TEST_F(StartupProcessTest, ASecondInstanceIsRefusedAndAnEndedFirstBlocksNothing) {
    ClientProcess first(m_root, "first");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitShown()) << first.Stderr();

    ClientProcess second(m_root, "second");
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(second.Exited(std::chrono::seconds(30)));
    EXPECT_TRUE(WIFEXITED(second.Status()));
    EXPECT_NE(WEXITSTATUS(second.Status()), 0);
    const std::string said = second.Stderr();
    EXPECT_NE(said.find("上一次运行的知行匣还没有关闭,不能重复运行"), std::string::npos) << said;
    EXPECT_NE(said.find("不能重复运行程序"), std::string::npos) << said;
    // Refused before the banner or any window.
    EXPECT_EQ(said.find("ZELClient: startup"), std::string::npos);

    // The first is still running, and the second start brought its window
    // to the front.
    EXPECT_FALSE(first.Exited(std::chrono::milliseconds(200)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first.Stderr().find("a second start brought the window to the front (visible 1)") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(first.Stderr().find("a second start brought the window to the front (visible 1)"),
              std::string::npos)
        << first.Stderr();

    // Ended: the next start goes through.
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.Exited(std::chrono::seconds(30)));
    ClientProcess third(m_root, "third");
    ASSERT_TRUE(third.WaitShown()) << third.Stderr();

    // Killed outright: the marker goes with it.
    third.Signal(SIGKILL);
    ASSERT_TRUE(third.Exited(std::chrono::seconds(30)));
    ClientProcess fourth(m_root, "fourth");
    ASSERT_TRUE(fourth.WaitShown()) << fourth.Stderr();
    fourth.Signal(SIGTERM);
    ASSERT_TRUE(fourth.Exited(std::chrono::seconds(30)));
}

TEST_F(StartupProcessTest, RootTurnsTheSandboxOffWithAWarning) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only as root";
    }
    // A refused start is enough to see the warning: it comes before anything.
    ClientProcess holder(m_root, "holder");
    ASSERT_TRUE(holder.WaitShown()) << holder.Stderr();
    EXPECT_NE(holder.Stderr().find("sandbox is switched off"), std::string::npos);
}

}  // namespace
