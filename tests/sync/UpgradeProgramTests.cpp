// The whole software upgrade with the real programs: an installation folder
// holding the built ZELClient and Updater with a manifest of version 1.0, and
// on a real update server a release 1.1 made by zel-release in which the
// client program changed. The procedure hands off to the real Updater, which
// waits for the client process to end, installs, and starts the new client.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "manifest/UpdateManifest.h"
#include "tests/support/ReleaseSigning.h"
#include "tests/sync/SyncTestSupport.h"

namespace {

using namespace sync_test;
using namespace std::chrono_literals;
using zel_test::CReleaseKey;
using zel_test::CScopedEnv;
using zel_test::SignRelease;

// Processes running the executable at the path.
std::vector<pid_t> ProcessesOf(const fs::path& exe) {
    // Scans the numeric /proc entries and keeps those whose exe link resolves to exactly this
    // path. Processes whose exe link cannot be read give an error and are skipped. If /proc cannot
    // be opened, the result is empty.
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (dirent* d = proc ? ::readdir(proc) : nullptr) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9') {
            continue;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(fs::path("/proc") / d->d_name / "exe", ec);
        const std::string stat = ReadFile(fs::path("/proc") / d->d_name / "stat");
        // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z"
        // marks a zombie. Excluding zombies keeps an ended but unreaped process from counting as
        // running.
        const bool zombie = stat.find(") Z") != std::string::npos;
        if (!ec && target == exe && !zombie) {
            pids.push_back(std::atoi(d->d_name));
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return pids;
}

// cmdline ends every argument with a NUL, so each one is pushed when its NUL is met. For example,
// "Updater\0-u\0" gives {"Updater", "-u"}.
std::vector<std::string> CommandLine(pid_t pid) {
    const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            args.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

// Polls every 50 ms. Once the limit has passed it checks one last time, so a condition that became
// true during the final sleep still counts.
template <class F>
bool WaitFor(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The args are taken by value, so the char pointers point into strings that outlive the call.
// posix_spawnp searches PATH for argv[0]. Returns -1 when spawning fails.
pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

class UpgradeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Install and stage start byte-identical, with the four built files each.
        for (const char* f : {"ZELClient", "Updater", "Royale.ssk", "help.html"}) {
            fs::create_directories(Install());
            fs::copy_file(BuildBin() + "/" + f, Install() / f);
            fs::create_directories(Stage());
            fs::copy_file(BuildBin() + "/" + f, Stage() / f);
        }
        // The installed manifest, as the installation was made.
        std::string out;
        // zel-release over the installation writes manifest 1.0 into v1. Only that manifest is
        // copied into the installation.
        ASSERT_EQ(RunCommand({BuildBin() + "/zel-release", "--files", Install().string(),
                              "--version", "1.0", "--out", (folder.Root() / "v1").string()},
                             &out),
                  0)
            << out;
        fs::copy_file(folder.Root() / "v1/ZELUpDate.ini", Install() / "ZELUpDate.ini");
        // Release 1.1: the client program changed (bytes after the program
        // image do not change how it runs).
        {
            // Appending changes the client's bytes and therefore its hash, so release 1.1 differs
            // from 1.0 in ZELClient alone.
            std::ofstream client(Stage() / "ZELClient", std::ios::binary | std::ios::app);
            client << "release 1.1";
        }
        // The server root is made first. zel-release then writes the signed release into
        // server/release, and the server is started only after that.
        MakeServerRoot(folder.Root() / "server", Stage(), "1.1");
        // The installation trusts the publisher's key through its own
        // trusted-keys.pub, as an installer writes it; release 1.1 announces
        // the key of the releases after it.
        fs::copy_file(publisher.PublicPath(), Install() / "trusted-keys.pub");
        // The release is signed with the publisher's secret key, which the installation trusts.
        // The next key is only announced.
        ASSERT_EQ(RunCommand({BuildBin() + "/zel-release", "--files", Stage().string(), "--version",
                              "1.1", "--out", (folder.Root() / "server/release").string(),
                              "--sign-key", publisher.SecretPath().string(), "--announce-key",
                              next.PublicPath().string()},
                             &out),
                  0)
            << out;
        server = std::make_unique<CServerProcess>((folder.Root() / "server").string());
    }
    // TearDown ends the client the Updater started and waits up to 10 s for it to go. Any Updater
    // still running is then killed.
    void TearDown() override {
        for (pid_t pid : ProcessesOf(Install() / "ZELClient")) {
            ::kill(pid, SIGTERM);
        }
        WaitFor([&] { return ProcessesOf(Install() / "ZELClient").empty(); }, 10s);
        for (pid_t pid : ProcessesOf(Install() / "Updater")) {
            ::kill(pid, SIGKILL);
        }
    }
    fs::path Install() const { return folder.Root() / "install"; }
    fs::path Stage() const { return folder.Root() / "stage"; }

    CSyncFolder folder;
    // Declared before the keys and the server, so it is set before them and restored after them.
    CScopedEnv trusted_keys{"ZEL_TRUSTED_KEYS", nullptr};
    CReleaseKey publisher{folder.Root() / "keys", "publisher"};
    CReleaseKey next{folder.Root() / "keys", "next"};
    CMessageRecorder recorder;
    CScopedMessagePresenter presenter{&recorder};
    CNoSyncProgress progress;
    std::unique_ptr<CServerProcess> server;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
};

TEST_F(UpgradeProgram, TheUpdaterWaitsForTheClientInstallsAndStartsTheNewClient) {
    // The running client, as far as the Updater is concerned.
    const pid_t old_client = Spawn({"sleep", "120"});
    ASSERT_GT(old_client, 0);
    // Result 1 means handed over. A successful handover shows no message.
    ASSERT_EQ(
        UpgradeSoftware(client, Endpoint(*server), Install().string() + "/", old_client, progress),
        1);
    EXPECT_TRUE(recorder.texts.empty());

    std::vector<pid_t> updaters;
    ASSERT_TRUE(
        WaitFor([&] { return !(updaters = ProcessesOf(Install() / "Updater")).empty(); }, 10s));
    // The Updater is expected to get "-u" and the client pid as a dash plus ten zero-padded
    // digits. For example, pid 4242 gives "-0000004242", which is 11 characters plus the NUL
    // within number[16].
    char number[16];
    std::snprintf(number, sizeof(number), "-%010d", static_cast<int>(old_client));
    EXPECT_EQ(CommandLine(updaters[0]),
              (std::vector<std::string>{(Install() / "Updater").string(), "-u", number}));
    // Nothing is installed while the client runs.
    std::this_thread::sleep_for(300ms);
    double version = 0;
    CUpdateManifest manifest(CUpdateManifest::kClientUpdate, Install().string());
    ASSERT_TRUE(manifest.ReadVersion(version));
    EXPECT_EQ(version, 1.0);

    ::kill(old_client, SIGTERM);
    ::waitpid(old_client, nullptr, 0);
    // Up to 60 s is allowed for the Updater to notice the client has ended, install, and start the
    // new client.
    ASSERT_TRUE(WaitFor([&] { return !ProcessesOf(Install() / "ZELClient").empty(); }, 60s))
        << "the new client did not start";
    ASSERT_TRUE(manifest.ReadVersion(version));
    EXPECT_EQ(version, 1.1);
    // The installed client equals the staged one, appended bytes included. The update folder is
    // left empty.
    EXPECT_EQ(ReadFile(Install() / "ZELClient"), ReadFile(Stage() / "ZELClient"));
    EXPECT_TRUE(fs::is_empty(Install() / "ZELClientUpdate"));
    // The announced key is trusted now, beside the publisher's.
    const std::string keys = ReadFile(Install() / "trusted-keys.pub");
    // The publisher's key stays first; the announced key is added later in the file.
    EXPECT_TRUE(keys.starts_with(ReadFile(publisher.PublicPath()))) << keys;
    EXPECT_NE(keys.find(next.PublicLine()), std::string::npos) << keys;
}

TEST_F(UpgradeProgram, AReleaseFromAnUnknownKeyStartsNoUpdaterAndLeavesTheInstallation) {
    const CReleaseKey stranger(folder.Root() / "keys", "stranger");
    // The release is re-signed after SetUp, so the server serves a release whose signature comes
    // from a key the installation does not trust.
    SignRelease(folder.Root() / "server/release", stranger);
    const pid_t old_client = Spawn({"sleep", "120"});
    ASSERT_GT(old_client, 0);
    const std::string installed = ReadFile(Install() / "ZELUpDate.ini");
    EXPECT_EQ(
        UpgradeSoftware(client, Endpoint(*server), Install().string() + "/", old_client, progress),
        0);
    // Result 0 with exactly one recorded message, the network-failure line followed by the
    // invalid-signature line.
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,升级失败!\n升级文件签名无效"});
    EXPECT_TRUE(ProcessesOf(Install() / "Updater").empty());
    ::kill(old_client, SIGTERM);
    ::waitpid(old_client, nullptr, 0);
    EXPECT_EQ(ReadFile(Install() / "ZELUpDate.ini"), installed);
    EXPECT_TRUE(fs::is_empty(Install() / "ZELClientUpdate"));
    // The trusted keys are unchanged, so the key this release announces was not added.
    EXPECT_EQ(ReadFile(Install() / "trusted-keys.pub"), ReadFile(publisher.PublicPath()));
}

}  // namespace
