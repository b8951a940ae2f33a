// The real Updater program as a process, in a temporary program folder, on
// the offscreen Qt platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "TestSupport.h"
#include "tests/support/ReleaseSigning.h"

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

// Each test gets a temporary folder holding the program folder and stage/, its own
// XDG_RUNTIME_DIR, and a trusted publisher key. Members are built in declaration order, so m_key
// is made after m_dir exists and after m_trusted has cleared ZEL_TRUSTED_KEYS.
class UpdaterProgramTest : public testing::Test {
protected:
    // A program folder whose path holds "-u", as a user's might.
    std::string Exe() const { return m_dir.Path() + "my-utils/zel/"; }
    std::string Update() const { return Exe() + "ZELClientUpdate/"; }
    // Outside the program folder, so the Updater sees its files only through the archives.
    std::string Stage() const { return m_dir.Path() + "stage/"; }

    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Built in SetUp because it needs m_runtime's path; the optional allows the late
        // construction.
        m_runtime_env.emplace("XDG_RUNTIME_DIR", m_runtime.Path().c_str());
        m_key.Trust();
        fs::create_directories(Update());
        // The built Updater runs from the program folder, which is where the tests expect
        // installed files.
        fs::copy_file(ZEL_UPDATER_BIN, Exe() + "Updater");
        // Appends a line on each start, so more than one restart would leave more than one line.
        WriteFile(Exe() + "ZELClient", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n",
                  0755);
    }

    static std::string Manifest(const std::string& version,
                                const std::vector<CManifestEntry>& files) {
        return ManifestText(version, files, "\n");
    }

    // The archive of a release file, made by Info-ZIP from what is in stage/.
    void Release(const std::string& name, const std::vector<std::string>& members) {
        // Creates the parent folder first for names with subfolders; the archive is "<name>.zip"
        // in the update folder.
        fs::create_directories(fs::path(Update() + name).parent_path());
        ASSERT_TRUE(MakeInfoZip(Update() + name + ".zip", Stage(), members));
    }

    pid_t StartUpdater(pid_t client) {
        char number[16];
        // Formats "-" plus ten zero-padded digits, e.g. pid 4242 gives "-0000004242". Tests pass 0
        // when no client runs, giving "-0000000000".
        std::snprintf(number, sizeof(number), "-%010d", static_cast<int>(client));
        return Spawn({Exe() + "Updater", "-u", number});
    }

    bool ClientStarted() {
        return WaitUntil([&] { return fs::exists(Exe() + "started"); });
    }

    // Signs the release in the update folder as the publisher does; the
    // signed manifest.
    std::string Sign() {
        zel_test::SignRelease(Update(), m_key);
        // Returns the manifest as signed, to compare with what is installed afterwards.
        return ReadFile(Update() + "ZELUpDate.ini");
    }

    CTempFolder m_dir;
    CTempFolder m_runtime;
    std::optional<CScopedEnv> m_runtime_env;
    CScopedEnv m_trusted{"ZEL_TRUSTED_KEYS", nullptr};
    CReleaseKey m_key{m_dir.Path() + "keys", "publisher"};
};

TEST_F(UpdaterProgramTest, WaitsForTheClientInstallsAndRestartsIt) {
    WriteFile(Exe() + "ZELUpDate.ini", Manifest("1.0", {{"core.dat", "1.0"}}));
    WriteFile(Exe() + "core.dat", "old core", 0444);
    WriteFile(Stage() + "core.dat", "new core");
    WriteFile(Stage() + "lib/extra.dat", "extra");
    // With -r, "lib" brings in the folder and lib/extra.dat.
    Release("core.dat", {"core.dat", "lib"});
    // A program of the release that signals the notify event and keeps running.
    fs::copy_file(ZEL_NOTIFY_HELPER, Stage() + "zel-notifier");
    WriteFile(Stage() + "zel-notifier.mode", "signal-stay");
    Release("zel-notifier", {"zel-notifier", "zel-notifier.mode"});
    WriteFile(Update() + "ZELUpDate.ini",
              Manifest("1.1", {{"core.dat", "1.1"}, {"zel-notifier", "1.0", 1}}));
    const std::string downloaded = Sign();

    pid_t client = Spawn({"sleep", "60"});
    ASSERT_GT(client, 0);
    pid_t updater = StartUpdater(client);
    ASSERT_GT(updater, 0);

    // While the client runs, nothing is touched.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(::waitpid(updater, nullptr, WNOHANG), 0) << "the Updater ended early";
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "old core");
    EXPECT_FALSE(fs::exists(Exe() + "zel-notifier"));

    ::kill(client, SIGTERM);
    WaitExit(client);
    // The Updater ends only after the client has gone and the install is done.
    EXPECT_EQ(WaitExit(updater), 0);

    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "new core");
    EXPECT_EQ(ReadFile(Exe() + "lib/extra.dat"), "extra");
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), downloaded);
    EXPECT_TRUE(fs::is_directory(Update()));
    // After success the update folder is kept but emptied.
    EXPECT_TRUE(fs::is_empty(Update()));
    EXPECT_TRUE(ClientStarted());

    // The notifier was started and still runs: the Updater went on at its signal.
    pid_t notifier = 0;
    // The notifier writes its pid when started without arguments. It runs independently, so the
    // file is polled for.
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream(Exe() + "zel-notifier.pid") >> notifier;
        return notifier > 0;
    }));
    // kill succeeding shows the notifier still ran; SIGKILL also keeps it from outliving the test.
    EXPECT_EQ(::kill(notifier, SIGKILL), 0);
}

// a.dat installs before b.dat fails. Afterwards a.dat stays new, b.dat old, the old manifest
// stays, and the update folder is unchanged entry for entry.
TEST_F(UpdaterProgramTest, FailedFileKeepsTheOldManifestAndTheUpdateFolder) {
    const std::string installed = Manifest("1.0", {{"a.dat", "1.0"}, {"b.dat", "1.0"}});
    WriteFile(Exe() + "ZELUpDate.ini", installed);
    WriteFile(Exe() + "a.dat", "old a");
    WriteFile(Exe() + "b.dat", "old b");
    WriteFile(Stage() + "a.dat", "new a");
    Release("a.dat", {"a.dat"});
    // b.dat's archive, as signed, is not a zip file.
    WriteFile(Update() + "b.dat.zip", "PK not a zip");
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"a.dat", "1.1"}, {"b.dat", "1.1"}}));
    Sign();
    const std::vector<std::string> updateBefore = ListTree(Update());

    // Exit code 0 even though the install failed.
    EXPECT_EQ(WaitExit(StartUpdater(0)), 0);
    EXPECT_EQ(ReadFile(Exe() + "a.dat"), "new a");
    EXPECT_EQ(ReadFile(Exe() + "b.dat"), "old b");
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), installed);
    EXPECT_EQ(ListTree(Update()), updateBefore);
    EXPECT_FALSE(fs::exists(Exe() + "started"));
}

// The archive is swapped after signing: nothing is installed, the old manifest stays, the update
// folder is emptied, and the client is not started.
TEST_F(UpdaterProgramTest, AnArchiveChangedAfterSigningIsRefusedAndNothingIsTouched) {
    const std::string installed = Manifest("1.0", {{"a.dat", "1.0"}});
    WriteFile(Exe() + "ZELUpDate.ini", installed);
    WriteFile(Exe() + "a.dat", "old a");
    WriteFile(Stage() + "a.dat", "new a");
    Release("a.dat", {"a.dat"});
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"a.dat", "1.1"}}));
    Sign();
    // Another valid archive put in its place after the client checked it.
    WriteFile(Stage() + "a.dat", "#!/bin/sh\necho not the publisher's\n");
    // Overwrites a.dat.zip with a valid archive whose contents differ from what was signed.
    Release("a.dat", {"a.dat"});

    EXPECT_EQ(WaitExit(StartUpdater(0)), 0);
    EXPECT_EQ(ReadFile(Exe() + "a.dat"), "old a");
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), installed);
    EXPECT_TRUE(fs::is_empty(Update()));
    EXPECT_FALSE(fs::exists(Exe() + "started"));
}

TEST_F(UpdaterProgramTest, WithoutDashUItEndsAtOnce) {
    // Removed so the check below shows no run created it.
    fs::remove_all(Update());
    // No display at all: the program must not even need one.
    const CScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    const CScopedEnv display("DISPLAY", ":987");
    EXPECT_EQ(zel_test::Run({Exe() + "Updater"}), 0);
    // Arguments that are not the client's are refused (with the usage).
    EXPECT_EQ(zel_test::Run({Exe() + "Updater", "-x", "-0000004242"}), 2);
    EXPECT_FALSE(fs::exists(Update())) << "nothing was done";
    EXPECT_FALSE(fs::exists(Exe() + "started"));
}

// Deterministic content that deflate compresses somewhat.
std::string Content(const std::string& seed, std::size_t size) {
    // A linear congruential step varies the number after each copy of the seed. The repeated seed
    // gives deflate something to compress; resize cuts the last piece to exact size.
    std::string s;
    s.reserve(size);
    unsigned x = static_cast<unsigned>(std::hash<std::string>{}(seed));
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += seed;
        s += std::to_string(x >> 8);
    }
    s.resize(size);
    return s;
}

// Ten files of 3 << 20 = 3,145,728 bytes each. The old files are half that size, so a partly
// written file can match neither old nor new content.
TEST_F(UpdaterProgramTest, KilledMidwayLeavesEveryFileOldOrNew) {
    constexpr int kFiles = 10;
    constexpr std::size_t kSize = 3 << 20;
    std::vector<CManifestEntry> installed;
    std::vector<CManifestEntry> downloaded;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "part" + std::to_string(i) + ".dat";
        installed.push_back({name, "1.0"});
        downloaded.push_back({name, "2.0"});
        WriteFile(Exe() + name, Content("old" + name, kSize / 2));
        // Cleared per file so each archive holds only its own file.
        fs::remove_all(Stage());
        WriteFile(Stage() + name, Content("new" + name, kSize));
        Release(name, {name});
    }
    WriteFile(Exe() + "ZELUpDate.ini", Manifest("1.0", installed));
    WriteFile(Update() + "ZELUpDate.ini", Manifest("2.0", downloaded));
    const std::string signed_manifest = Sign();

    auto check = [&](const char* when) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "part" + std::to_string(i) + ".dat";
            const std::string now = ReadFile(Exe() + name);
            EXPECT_TRUE(now == Content("old" + name, kSize / 2) ||
                        now == Content("new" + name, kSize))
                << name << " is neither old nor new " << when;
        }
    };
    auto tempFiles = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(Exe())) {
            // Counts entries in the program folder whose names start with ".zel-part-", the
            // partial files written during extraction.
            n += e.path().filename().string().starts_with(".zel-part-");
        }
        return n;
    };

    // Kill it while it writes, at a few points of the run.
    int killedMidway = 0;
    for (int round = 0; round < 3; ++round) {
        pid_t updater = StartUpdater(0);
        ASSERT_GT(updater, 0);
        // The kill waits for a partial file, then lands 0, 15 or 30 ms later to vary the point.
        const bool writing = WaitUntil([&] { return tempFiles() > 0; }, 20s);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 15));
        ::kill(updater, SIGKILL);
        const int status = WaitExit(updater);
        // A round counts only if writing was seen and the process died of SIGKILL (128 + 9 from
        // WaitExit), not by ending first.
        killedMidway += writing && status == 128 + SIGKILL;
        check("after a kill");
    }
    EXPECT_GT(killedMidway, 0) << "no run was caught while writing";
    EXPECT_FALSE(fs::exists(Exe() + "started"));

    // A later run completes the installation.
    EXPECT_EQ(WaitExit(StartUpdater(0)), 0);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "part" + std::to_string(i) + ".dat";
        EXPECT_EQ(ReadFile(Exe() + name), Content("new" + name, kSize)) << name;
    }
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), signed_manifest);
    EXPECT_TRUE(ClientStarted());
    // Checks that no ".zel-part-" files from the killed runs remain.
    EXPECT_EQ(tempFiles(), 0) << "partial files of the killed runs are cleared";
}

}  // namespace
