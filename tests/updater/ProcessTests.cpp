// Processes, the named notify event and folder clean-up, with real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "TestSupport.h"
#include "plinth/core/NamedEvent.h"
#include "updater/core/Process.h"
#include "updater/core/UpdaterManifest.h"

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

// Points the named events at a private folder, so runs do not meet.
class RuntimeFolder {
private:
    CTempFolder m_dir;
    CScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path().c_str()};
};

// A copy of the helper program under a name of its own, in a program folder.
std::string PlaceHelper(const std::string& folder, const std::string& name,
                        const std::string& mode) {
    const std::string path = folder + name;
    fs::copy_file(ZEL_NOTIFY_HELPER, path);
    WriteFile(path + ".mode", mode);
    return path;
}

// The pid a placed helper wrote, once it has written it.
pid_t HelperPid(const std::string& path) {
    pid_t pid = 0;
    WaitUntil([&] {
        std::ifstream(path + ".pid") >> pid;
        return pid > 0;
    });
    return pid;
}

TEST(NamedEvent, SignalledByAnotherProcess) {
    RuntimeFolder runtime;
    EXPECT_EQ(CNamedEvent::Open("ZELUpdateNotifyEvent"), nullptr) << "nobody holds it yet";

    auto event = CNamedEvent::Create("ZELUpdateNotifyEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->IsSet());
    EXPECT_FALSE(event->Wait(20ms));

    pid_t helper = Spawn({ZEL_NOTIFY_HELPER, "signal"});
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(event->Wait(20s));
    EXPECT_EQ(WaitExit(helper), 0) << "the helper found the event by name";
    EXPECT_TRUE(event->Wait(0ms)) << "manual reset: it stays signalled";

    // A second holder sees the same state; a reset is seen by all.
    auto second = CNamedEvent::Create("ZELUpdateNotifyEvent");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->IsSet());
    second->Reset();
    EXPECT_FALSE(event->IsSet());
    second->Set();
    second.reset();
    event.reset();

    // Once nobody holds it the event is gone: a new one starts unsignalled.
    EXPECT_EQ(CNamedEvent::Open("ZELUpdateNotifyEvent"), nullptr);
    auto fresh = CNamedEvent::Create("ZELUpdateNotifyEvent");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->IsSet());
}

TEST(NamedEvent, WaiterWokenWhileWaiting) {
    RuntimeFolder runtime;
    auto event = CNamedEvent::Create("zel-test-event");
    ASSERT_NE(event, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return event->Wait(60s); });
    auto other = CNamedEvent::Open("zel-test-event");
    ASSERT_NE(other, nullptr);
    other->Set();
    EXPECT_TRUE(waiter.get());
}

TEST(Process, WaitForProcessExit) {
    EXPECT_FALSE(WaitForProcessExit(0));
    EXPECT_FALSE(WaitForProcessExit(-1));

    pid_t child = Spawn({"sleep", "60"});
    ASSERT_GT(child, 0);
    std::atomic<bool> returned{false};
    auto waiter = std::async(std::launch::async, [&] {
        bool r = WaitForProcessExit(child);
        returned = true;
        return r;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "returned while the process still ran";
    ::kill(child, SIGKILL);
    EXPECT_TRUE(waiter.get());
    WaitExit(child);
    EXPECT_FALSE(WaitForProcessExit(child)) << "an ended process cannot be opened";
}

TEST(Process, IsProgramRunningByExecutableOrScriptName) {
    CTempFolder dir;
    // Names of this run's own. A long name: the command name is cut at 15
    // bytes, the executable's is not.
    const std::string id = std::to_string(::getpid());
    const std::string name = "zel-long-helper-" + id;
    const std::string helper = PlaceHelper(dir.Path(), name, "stay");
    pid_t pid = Spawn({helper});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(HelperPid(helper), pid);
    EXPECT_TRUE(IsProgramRunning(name));
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(IsProgramRunning(upper)) << "names compare without case";
    EXPECT_FALSE(IsProgramRunning(name.substr(0, 15)));
    ::kill(pid, SIGKILL);

    // Ended but not yet reaped: not running.
    ASSERT_TRUE(WaitUntil([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    }));
    EXPECT_FALSE(IsProgramRunning(name));
    WaitExit(pid);

    // A script runs as its interpreter but carries its own name.
    const std::string script = "zel-w" + id + ".sh";
    WriteFile(dir.Path() + script, "#!/bin/sh\nsleep 60 &\necho $! > \"$0.child\"\nwait\n", 0755);
    pid_t shell = Spawn({dir.Path() + script});
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(WaitUntil([&] { return IsProgramRunning(script); }));
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.Path() + script + ".child").empty(); }));
    ::kill(std::stoi(ReadFile(dir.Path() + script + ".child")), SIGKILL);
    ::kill(shell, SIGKILL);
    WaitExit(shell);
    EXPECT_FALSE(IsProgramRunning("zel-no-such-program"));
}

TEST(Process, StartProgramDetachedIsNotAChild) {
    CTempFolder dir;
    WriteFile(dir.Path() + "client", "#!/bin/sh\necho $PPID > \"$0.ppid\"\n", 0755);
    ASSERT_TRUE(StartProgramDetached(dir.Path() + "client"));
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir.Path() + "client.ppid").empty(); }));
    EXPECT_NE(std::stoi(ReadFile(dir.Path() + "client.ppid")), ::getpid());
    EXPECT_FALSE(StartProgramDetached(dir.Path() + "missing"));
    WriteFile(dir.Path() + "not-executable", "#!/bin/sh\n", 0644);
    EXPECT_FALSE(StartProgramDetached(dir.Path() + "not-executable"));
}

struct RunCase {
    const char* what;
    const char* mode;  // helper mode, or nullptr for a script that ends at once
    int expected;
    bool stillRunning;
};

class RunAndWaitTest : public testing::TestWithParam<RunCase> {};

TEST_P(RunAndWaitTest, WaitsForSignalOrEnd) {
    RuntimeFolder runtime;
    CTempFolder dir;
    CUpdaterManifest manifest(dir.Path());
    const RunCase& c = GetParam();
    // A name of this run's own: the wait looks for processes by name.
    const std::string name = "zel-setup-" + std::to_string(::getpid());
    std::string path;
    if (c.mode != nullptr) {
        path = PlaceHelper(dir.Path(), name, c.mode);
    } else {
        path = dir.Path() + name + ".sh";
        WriteFile(path, "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
    }
    EXPECT_EQ(manifest.RunAndWait(path, 150ms, 3), c.expected) << c.what;
    if (c.mode == nullptr) {
        EXPECT_TRUE(fs::exists(path + ".ran"));
        return;
    }
    const pid_t pid = HelperPid(path);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0) == 0, c.stillRunning) << c.what;
    ::kill(pid, SIGKILL);
    WaitUntil([&] { return !IsProgramRunning(name); });
}

INSTANTIATE_TEST_SUITE_P(
    FileIsRun, RunAndWaitTest,
    testing::Values(RunCase{"signals and keeps running", "signal-stay", 1, true},
                    RunCase{"ends by itself without signalling", nullptr, 1, false},
                    RunCase{"neither signals nor ends", "stay", 0, true}));

TEST(RemoveFolderContents, EmptiesButKeepsTheFolder) {
    CTempFolder dir;
    const std::string folder = dir.Path() + "ZELClientUpdate/";
    WriteFile(folder + "ZELUpDate.ini", "x");
    WriteFile(folder + "a.zip", "x", 0444);
    WriteFile(folder + "sub/deeper/b.zip", "x");
    WriteFile(folder + "locked/c.zip", "x");
    ::chmod((folder + "locked").c_str(), 0555);
    WriteFile(dir.Path() + "outside/keep.txt", "keep");
    fs::create_directory_symlink(dir.Path() + "outside", folder + "link");

    RemoveFolderContents(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(ReadFile(dir.Path() + "outside/keep.txt"), "keep") << "links are not followed";
    RemoveFolderContents(dir.Path() + "no-such-folder/");
}

}  // namespace
