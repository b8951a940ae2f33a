// The whole installation, headless, in a temporary program folder.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <mutex>
#include <optional>

#include "TestSupport.h"
#include "plinth/core/MessageBox.h"
#include "plinth/sign/TrustedKeys.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ReleaseSigning.h"
#include "tests/updater/RecordingProgress.h"
#include "updater/core/Installation.h"
#include "updater/core/ZipArchive.h"

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

// Fixture for the headless installation tests. Each test gets a temporary folder holding "prog/"
// as the program folder, with "ZELClientUpdate/" inside it as the update folder, and "stage/"
// beside it for building archives. Fields are built in declaration order, so m_dir exists before
// m_key takes its path from it.
class InstallationTest : public testing::Test {
protected:
    // Each path ends in '/', so callers append file names directly.
    std::string Exe() const { return m_dir.Path() + "prog/"; }
    std::string Update() const { return Exe() + "ZELClientUpdate/"; }
    std::string Stage() const { return m_dir.Path() + "stage/"; }

    // FileToRunWithoutModeBitsIsMadeExecutableAndRuns calls this again after removing the program
    // folder, so it must bear repeating. The optional's emplace destroys any earlier value before
    // it sets the variable again.
    void SetUp() override {
        // Named events of this test's own.
        m_runtime_env.emplace("XDG_RUNTIME_DIR", m_runtime.Path().c_str());
        m_key.Trust();
        fs::create_directories(Update());
        // The installed release.
        WriteFile(Exe() + "ZELUpDate.ini",
                  Manifest("1.0",
                           {{"core.dat", "1.0"}, {"help.html", "1.0"}, {"docs/guide.txt", "1.0"}}));
        // The installed core.dat is read-only (0444). The tests that expect "new core" afterwards
        // therefore show that a file without write permission is still replaced.
        WriteFile(Exe() + "core.dat", "old core", 0444);
        WriteFile(Exe() + "help.html", "old help");
        WriteFile(Exe() + "docs/guide.txt", "old guide");
        // The client stand-in leaves a marker when started.
        WriteFile(Exe() + "ZELClient", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n",
                  0755);
    }

    // Every manifest in these tests uses CRLF line ends.
    static std::string Manifest(const std::string& version,
                                const std::vector<CManifestEntry>& files) {
        return ManifestText(version, files, "\r\n");
    }

    // Puts the archive of one release file, made by Info-ZIP, into the update folder.
    void Release(const std::string& name, const std::string& content, mode_t mode = 0644) {
        // The stage is wiped first, so the archive holds only the one named file, at its relative
        // path such as docs/guide.txt.
        fs::remove_all(Stage());
        WriteFile(Stage() + name, content, mode);
        // Nested names need their folder in the update folder before the archive can be written
        // there.
        fs::create_directories(fs::path(Update() + name).parent_path());
        ASSERT_TRUE(MakeInfoZip(Update() + name + ".zip", Stage(), {name}));
    }

    // Signs the release in the update folder as the publisher did (the
    // archives as they are now), then installs it.
    int Install(CRecordingProgress& progress, CInstallTimings timings = {50ms, 2, 10ms, {}}) {
        // The signature covers the update folder as it is at this moment. Tests that change the
        // release after signing must call InstallAsItIs instead, or the change would be signed
        // too.
        zel_test::SignRelease(Update(), m_key);
        // The manifest is read after signing, so the tests can compare the installed manifest byte
        // for byte with what was signed.
        m_signedManifest = ReadFile(Update() + "ZELUpDate.ini");
        return InstallAsItIs(progress, timings);
    }
    // Installs what the update folder holds, signed or not.
    int InstallAsItIs(CRecordingProgress& progress, CInstallTimings timings = {50ms, 2, 10ms, {}}) {
        // The pid passed is 0, where the Windows road passes the running client's pid.
        CUpdaterManifest manifest(Exe(), timings);
        return RunInstallation(0, manifest, progress);
    }
    // The downloaded manifest as signed by Install.
    const std::string& SignedManifest() const { return m_signedManifest; }

    // The client is started detached, so its "started" marker may appear only after the
    // installation returns. Hence the polling.
    bool ClientStarted() {
        return WaitUntil([&] { return fs::exists(Exe() + "started"); });
    }

    CTempFolder m_dir;
    CTempFolder m_runtime;
    std::optional<CScopedEnv> m_runtime_env;
    CScopedEnv m_trusted{"ZEL_TRUSTED_KEYS", nullptr};
    CReleaseKey m_key{m_dir.Path() + "keys", "publisher"};
    std::string m_signedManifest;
};

// Only entries whose version differs from the installed manifest are installed. help.html stays at
// 1.0, so it gets no archive and no progress entries. new/tool.sh is new and keeps the 0755 mode
// stored in its archive.
TEST_F(InstallationTest, InstallsChangedFilesAndRestartsTheClient) {
    const std::string downloaded = Manifest("1.1", {{"core.dat", "1.1"},
                                                    {"help.html", "1.0"},
                                                    {"docs/guide.txt", "2.0"},
                                                    {"new/tool.sh", "1.0"}});
    WriteFile(Update() + "ZELUpDate.ini", downloaded);
    Release("core.dat", "new core");
    Release("docs/guide.txt", "new guide");
    Release("new/tool.sh", "#!/bin/sh\n", 0755);

    CRecordingProgress progress;
    // A successful run returns 1. The expected calls are one "range 0-100", then "status", "pos 0"
    // and "pos 100" for each changed file in manifest order, then "end 0".
    EXPECT_EQ(Install(progress), 1);
    EXPECT_EQ(progress.Calls(), (std::vector<std::string>{
                                    "range 0-100", "status 正在更新 core.dat", "pos 0", "pos 100",
                                    "status 正在更新 docs/guide.txt", "pos 0", "pos 100",
                                    "status 正在更新 new/tool.sh", "pos 0", "pos 100", "end 0"}));
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "new core");
    EXPECT_EQ(ReadFile(Exe() + "help.html"), "old help");
    EXPECT_EQ(ReadFile(Exe() + "docs/guide.txt"), "new guide");
    EXPECT_EQ(ModeOf(Exe() + "new/tool.sh"), 0755u);
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), SignedManifest());
    // The update folder is kept after success, but emptied.
    EXPECT_TRUE(fs::is_directory(Update()));
    EXPECT_TRUE(fs::is_empty(Update()));
    EXPECT_TRUE(ClientStarted());
    // No file with the extraction temporary prefix may remain anywhere in the program folder.
    for (const std::string& name : ListTree(Exe())) {
        EXPECT_EQ(name.find(kExtractTempPrefix), std::string::npos) << name;
    }
}

// The version rises to 1.1 while every file stays at 1.0. Only "range 0-100" and "end 0" are
// reported, yet the manifest is still replaced and the client still started.
TEST_F(InstallationTest, NothingToInstallStillInstallsTheManifest) {
    // A newer release whose files are all at their installed versions.
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"core.dat", "1.0"}}));
    Release("core.dat", "old core");
    CRecordingProgress progress;
    Install(progress);
    EXPECT_EQ(progress.Calls(), (std::vector<std::string>{"range 0-100", "end 0"}));
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), SignedManifest());
    EXPECT_TRUE(fs::is_empty(Update()));
    EXPECT_TRUE(ClientStarted());
}

// One way of damaging help.html.zip. The field what names the case in failure messages.
struct FailCase {
    const char* what;
    std::function<void(const std::string& update)> spoil;  // damages the second release file
};

class FailedFileTest : public InstallationTest, public testing::WithParamInterface<FailCase> {};

// The order is core.dat, help.html, docs/guide.txt. The damage hits the second file, so one file
// is installed before the failure and one would follow it.
TEST_P(FailedFileTest, StopsAndKeepsTheOldManifestAndTheUpdateFolder) {
    const std::string installed = ReadFile(Exe() + "ZELUpDate.ini");
    WriteFile(
        Update() + "ZELUpDate.ini",
        Manifest("1.1", {{"core.dat", "1.1"}, {"help.html", "1.1"}, {"docs/guide.txt", "1.1"}}));
    Release("core.dat", "new core");
    Release("help.html", "new help");
    Release("docs/guide.txt", "new guide");
    GetParam().spoil(Update());
    // Signing happens after the damage, so the archive hashes match. The failure therefore comes
    // from extracting the archive, not from the release checks.
    zel_test::SignRelease(Update(), m_key);
    // The listing is taken before installing, to show the failed run leaves the update folder
    // untouched.
    const std::vector<std::string> updateBefore = ListTree(Update());

    CRecordingProgress progress;
    Install(progress);
    EXPECT_EQ(progress.Calls(),
              (std::vector<std::string>{"range 0-100", "status 正在更新 core.dat", "pos 0",
                                        "pos 100", "status 正在更新 help.html", "pos 0",
                                        "status 更新 help.html 文件出错,请重新运行知行匣再次更新!",
                                        "end 0"}))
        << GetParam().what;
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "new core") << "installed before the failure";
    // The installed help.html keeps its old content.
    EXPECT_EQ(ReadFile(Exe() + "help.html"), "old help");
    EXPECT_EQ(ReadFile(Exe() + "docs/guide.txt"), "old guide") << "nothing after the failure";
    // The installed manifest stays at 1.0 after the failure, and the client is not started.
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), installed);
    EXPECT_EQ(ListTree(Update()), updateBefore);
    EXPECT_FALSE(fs::exists(Exe() + "started"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedFileTest,
    testing::Values(FailCase{"not a zip file",
                             [](const std::string& u) {
                                 // The file starts like a zip archive but the rest is not one.
                                 WriteFile(u + "help.html.zip", "PK garbage");
                             }},
                    FailCase{"truncated archive",
                             [](const std::string& u) {
                                 const std::string z = ReadFile(u + "help.html.zip");
                                 // The last 30 bytes of a valid archive are dropped.
                                 WriteFile(u + "help.html.zip", z.substr(0, z.size() - 30));
                             }},
                    FailCase{"entry leaving the program folder", [](const std::string& u) {
                                 // The first entry is valid, yet the second points two folders up.
                                 // The whole file fails, and even the valid help.html is not
                                 // installed.
                                 ASSERT_TRUE(MakePythonZip(
                                     u + "help.html.zip", {{"file", "help.html", "644", "new help"},
                                                           {"file", "../../evil", "644", "x"}}));
                             }}));

// The third manifest field, 1, marks a file to run, as in the tests below.
TEST_F(InstallationTest, UnsafeFileNameFails) {
    // Even signed with its archive's hash, a name leading out of the
    // folders is never installed.
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"../escape.sh", "1.0", 1}}));
    // The archive goes in the program folder, where "../escape.sh.zip" seen from the update folder
    // leads. This lets the signature hash it.
    ASSERT_TRUE(MakePythonZip(Exe() + "escape.sh.zip",
                              {{"file", "escape.sh", "755", "#!/bin/sh\ntouch escaped\n"}}));
    CRecordingProgress progress;
    Install(progress);
    // An error status is always second-to-last, just before "end 0".
    ASSERT_GE(progress.Calls().size(), 2u);
    EXPECT_EQ(progress.Calls()[progress.Calls().size() - 2],
              "status 更新 ../escape.sh 文件出错,请重新运行知行匣再次更新!");
    EXPECT_FALSE(fs::exists(Exe() + "started"));
    // m_dir is where "../escape.sh" seen from the program folder would land.
    EXPECT_FALSE(fs::exists(m_dir.Path() + "escape.sh"));
}

// The second script records its pid and starts a 60-second sleep in the background. It then
// records the child's pid and waits on it, so it outlives every wait the timings allow.
TEST_F(InstallationTest, FileIsRunMustFinish) {
    // The first program ends by itself and counts as done; the second keeps
    // running past the last wait and fails the installation. Names of this
    // run's own: the wait looks for processes by name.
    const std::string id = std::to_string(::getpid());
    // The pid in each name keeps concurrent runs from matching each other's processes.
    const std::string first = "zel-a" + id + ".sh";
    const std::string second = "zel-b" + id + ".sh";
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{first, "1.0", 1}, {second, "1.0", 1}}));
    Release(first, "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
    Release(second, "#!/bin/sh\necho $$ > \"$0.pid\"\nsleep 60 &\necho $! > \"$0.child\"\nwait\n",
            0755);
    CRecordingProgress progress;
    Install(progress);
    EXPECT_TRUE(fs::exists(Exe() + first + ".ran"));
    EXPECT_EQ(progress.Calls()[progress.Calls().size() - 2],
              "status 更新 " + second + " 文件出错,请重新运行知行匣再次更新!");
    EXPECT_FALSE(fs::exists(Exe() + "started"));
    // Both the background sleep and its shell are killed, so neither outlives the test. Each pid
    // is polled for because the script may not have written it yet.
    for (const char* suffix : {".child", ".pid"}) {
        int pid = 0;
        ASSERT_TRUE(WaitUntil([&] {
            std::ifstream(Exe() + second + suffix) >> pid;
            return pid > 0;
        }));
        ::kill(pid, SIGKILL);
    }
}

// Each case rebuilds the program folder and installs a script that is marked to run, plus a plain
// data file.
TEST_F(InstallationTest, FileToRunWithoutModeBitsIsMadeExecutableAndRuns) {
    // A file to run that would land without execute permission gets it
    // wherever it may be read, and nowhere else.
    struct Case {
        const char* what;
        // A mode of "-" gives the archive entry no Unix attributes.
        const char* archive_mode;  // "-": an archive without Unix attributes (as on Windows)
        // The mode expected after installing. Execute bits are added where read bits are: 0644
        // becomes 0755 and 0600 becomes 0700.
        unsigned mode;
    };
    const Case cases[] = {
        {"no Unix attributes (lands as 0644)", "-", 0755},
        {"readable by all", "0644", 0755},
        {"readable by its owner only", "0600", 0700},
    };
    for (const Case& c : cases) {
        // The update folder lies inside the program folder, so both start fresh before SetUp
        // rebuilds release 1.0.
        fs::remove_all(Exe());
        SetUp();
        const std::string name = "zel-setup" + std::to_string(::getpid()) + ".sh";
        WriteFile(Update() + "ZELUpDate.ini",
                  Manifest("1.1", {{name, "1.0", 1}, {"data.txt", "1.0"}}));
        ASSERT_TRUE(MakePythonZip(Update() + name + ".zip", {{"file", name, c.archive_mode,
                                                              "#!/bin/sh\ntouch \"$0.ran\"\n"}}));
        ASSERT_TRUE(MakePythonZip(Update() + "data.txt.zip", {{"file", "data.txt", "-", "data"}}));
        CRecordingProgress progress;
        EXPECT_EQ(Install(progress), 1) << c.what;
        EXPECT_EQ(progress.Calls().back(), "end 0") << c.what;
        EXPECT_TRUE(fs::exists(Exe() + name + ".ran")) << c.what << ": the file did not run";
        // The script must run despite arriving without execute bits. The ".ran" check above proves
        // it did.
        EXPECT_EQ(ModeOf(Exe() + name), c.mode) << c.what;
        EXPECT_EQ(ModeOf(Exe() + "data.txt"), 0644u)
            << c.what << ": a file not marked to run stays as it came";
        EXPECT_TRUE(ClientStarted()) << c.what;
    }
}

// notes.dat is marked to run but is plain text with no interpreter line. Starting it fails, the
// update folder is kept and the client is not started.
TEST_F(InstallationTest, FileToRunThatCannotStartFailsTheInstallation) {
    // Marked to run, but no program: starting it fails, and so does the
    // installation, visibly, instead of reporting success.
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"notes.dat", "1.0", 1}}));
    ASSERT_TRUE(MakePythonZip(Update() + "notes.dat.zip",
                              {{"file", "notes.dat", "0644", "plain data, no program"}}));
    CRecordingProgress progress;
    Install(progress);
    ASSERT_GE(progress.Calls().size(), 2u);
    EXPECT_EQ(progress.Calls()[progress.Calls().size() - 2],
              "status 更新 notes.dat 文件出错,请重新运行知行匣再次更新!");
    EXPECT_EQ(progress.Calls().back(), "end 0");
    EXPECT_TRUE(fs::exists(Update() + "ZELUpDate.ini")) << "the update folder is kept";
    EXPECT_FALSE(fs::exists(Exe() + "started"));
}

// The failure here is in installing the manifest, after the files themselves were installed.
TEST_F(InstallationTest, ManifestCopyFailureIsReportedAndStops) {
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"core.dat", "1.1"}}));
    Release("core.dat", "new core");
    // A folder where the installed manifest goes: it cannot be replaced.
    fs::remove(Exe() + "ZELUpDate.ini");
    // A non-empty folder stands where the installed manifest goes, so that copy cannot replace it.
    fs::create_directories(Exe() + "ZELUpDate.ini/blocked");

    // For its scope, message boxes go to the recorder instead of the screen.
    zel_test::CMessageRecorder presenter;
    CScopedMessagePresenter scoped(&presenter);
    CRecordingProgress progress;
    Install(progress);
    EXPECT_EQ(presenter.texts, std::vector<std::string>{"拷贝文件出错,更新失败!"});
    EXPECT_EQ(presenter.icons, std::vector<MsgIcon>{MsgIcon::Error});
    EXPECT_EQ(progress.Calls().back(), "end 0");
    // core.dat was already installed before the manifest copy failed, and it stays new.
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "new core");
    EXPECT_TRUE(fs::exists(Update() + "ZELUpDate.ini")) << "the update folder is kept";
    EXPECT_FALSE(fs::exists(Exe() + "started"));
    for (const std::string& name : ListTree(Exe())) {
        EXPECT_EQ(name.find(kExtractTempPrefix), std::string::npos) << name;
    }
}

// The program folder on a small memory disk of its own (a mount namespace of
// the test's; root, as in CI): an archive larger than the room left.
class FullDiskInstallationTest : public InstallationTest {
protected:
    // Mounts are made in a private mount namespace. Making "/" recursively private keeps the tmpfs
    // from showing outside the test. Without that right the test is skipped.
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "a small disk needs the right to mount (root)";
        }
        fs::create_directories(Exe());
        // The 4 MiB disk is mounted before the base SetUp writes the installed release onto it.
        ASSERT_EQ(::mount("tmpfs", Exe().c_str(), "tmpfs", 0, "size=4m"), 0);
        m_mounted = true;
        InstallationTest::SetUp();
    }
    // Unmounting is skipped when SetUp was skipped before mounting.
    void TearDown() override {
        if (m_mounted) {
            ::umount2(Exe().c_str(), MNT_DETACH);
        }
    }
    bool m_mounted = false;
};

TEST_F(FullDiskInstallationTest, AFullDiskIsNamedAndNothingHalfWrittenStays) {
    const std::string installed = ReadFile(Exe() + "ZELUpDate.ini");
    WriteFile(Update() + "ZELUpDate.ini", Manifest("1.1", {{"core.dat", "1.1"}}));
    // 3 MiB that do not compress: the archive and its extraction do not fit.
    std::string noise(3u << 20, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        // A linear congruential step. Keeping only the top byte of each state gives bytes that do
        // not compress, so the archive stays near 3 MiB.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    Release("core.dat", noise);
    CRecordingProgress progress;
    Install(progress);
    ASSERT_GE(progress.Calls().size(), 2u);
    // A full disk gets its own error text, different from other file failures.
    EXPECT_EQ(progress.Calls()[progress.Calls().size() - 2],
              "status 更新 core.dat 文件出错,磁盘空间已满,请清理磁盘后重新运行知行匣再次更新!");
    // The old core.dat and manifest survive, so nothing half-written replaced them.
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "old core");
    EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), installed);
    EXPECT_FALSE(fs::exists(Exe() + "started"));
    for (const std::string& name : ListTree(Exe())) {
        EXPECT_EQ(name.find(kExtractTempPrefix), std::string::npos) << name;
    }
}

// What the Updater finds in the update folder may have changed since the
// client checked it: it checks again before it touches anything.
TEST_F(InstallationTest, AReleaseThatFailsItsChecksInstallsNothing) {
    // Each case builds and signs a valid release, then alters it and expects the named refusal.
    struct Case {
        const char* what;
        std::function<void()> doctor;  // after the publisher signed
        EReleaseFault fault;
    };
    // Changing the version and signing again leaves a valid signature, so only the version check
    // can refuse the release.
    const auto resign_as = [&](const std::string& version) {
        zel_test::SetManifestKey(Update() + "ZELUpDate.ini", "System", "Version", version);
        zel_test::SignRelease(Update(), m_key);
    };
    const Case cases[] = {
        {"archive changed on disk",
         [&] { WriteFile(Update() + "help.html.zip", ReadFile(Update() + "core.dat.zip")); },
         EReleaseFault::Tampered},
        {"archive missing", [&] { fs::remove(Update() + "help.html.zip"); },
         EReleaseFault::Tampered},
        {"manifest edited",
         [&] {
             zel_test::SetManifestKey(Update() + "ZELUpDate.ini", "FileInfo", "FileIsRun0", "1");
         },
         EReleaseFault::BadSignature},
        {"key announced after signing",
         [&] {
             // Announcing a key after signing changes the signed manifest. The intruder's key must
             // also not reach the trusted-keys file.
             zel_test::SetManifestKey(
                 Update() + "ZELUpDate.ini", "System", "AddTrustedKey",
                 zel_test::CReleaseKey(m_dir.Path() + "keys", "intruder").PublicLine());
         },
         EReleaseFault::BadSignature},
        {"signature removed", [&] { fs::remove(Update() + "ZELUpDate.ini.minisig"); },
         EReleaseFault::BadSignature},
        {"signed by an unknown key",
         [&] {
             // The stranger's key was never trusted, although its signature matches the content.
             zel_test::SignRelease(Update(),
                                   zel_test::CReleaseKey(m_dir.Path() + "keys", "stranger"));
         },
         EReleaseFault::BadSignature},
        {"older release", [&] { resign_as("0.9"); }, EReleaseFault::NotNewer},
        {"same release", [&] { resign_as("1.0"); }, EReleaseFault::NotNewer},
        {"no trusted key", [&] { ::unsetenv("ZEL_TRUSTED_KEYS"); }, EReleaseFault::NoTrustedKey},
    };
    for (const Case& c : cases) {
        fs::remove_all(Update());
        fs::create_directories(Update());
        m_key.Trust();
        WriteFile(Update() + "ZELUpDate.ini",
                  Manifest("1.1", {{"core.dat", "1.1"}, {"help.html", "1.1"}}));
        Release("core.dat", "new core");
        Release("help.html", "new help");
        zel_test::SignRelease(Update(), m_key);
        c.doctor();
        std::vector<std::string> before = ListTree(Exe());
        const std::string installed = ReadFile(Exe() + "ZELUpDate.ini");

        CRecordingProgress progress;
        // InstallAsItIs is used so the doctored release is not signed again.
        InstallAsItIs(progress, {50ms, 2, 1ms, {}});
        // A refused release reports only its status and "end 0", with no "range" call.
        EXPECT_EQ(progress.Calls(),
                  (std::vector<std::string>{"status " + RefusedReleaseText(c.fault), "end 0"}))
            << c.what;
        EXPECT_EQ(ReadFile(Exe() + "core.dat"), "old core") << c.what;
        EXPECT_EQ(ReadFile(Exe() + "help.html"), "old help") << c.what;
        EXPECT_EQ(ReadFile(Exe() + "ZELUpDate.ini"), installed) << c.what;
        EXPECT_FALSE(fs::exists(Exe() + zel::sign::kTrustedKeysFileName.data())) << c.what;
        // Unlike a failed file, a refused release does not keep the update folder.
        EXPECT_TRUE(fs::is_empty(Update())) << c.what << ": what failed is not kept";
        EXPECT_FALSE(fs::exists(Exe() + "started")) << c.what;
        std::vector<std::string> after = ListTree(Exe());
        // The update folder is left out of both listings, since its contents differ by design. The
        // rest of the program folder must be identical.
        std::erase_if(after,
                      [](const std::string& n) { return n.starts_with("ZELClientUpdate/"); });
        std::erase_if(before,
                      [](const std::string& n) { return n.starts_with("ZELClientUpdate/"); });
        EXPECT_EQ(after, before) << c.what;
    }
}

// A release signed by the trusted key announces the key of the releases after
// it; once it is installed, a release signed by the new key alone installs.
TEST_F(InstallationTest, AnAnnouncedKeyIsTrustedAfterItsReleaseIsInstalled) {
    const zel_test::CReleaseKey next(m_dir.Path() + "keys", "next");
    // The old key becomes the program folder's trusted-keys file. With the variable unset, that
    // file is the only source of trust.
    WriteFile(Exe() + "trusted-keys.pub", ReadFile(m_key.PublicPath()));
    ::unsetenv("ZEL_TRUSTED_KEYS");  // only the program folder's keys count

    const auto release = [&](const std::string& version, const std::string& content) {
        fs::remove_all(Update());
        fs::create_directories(Update());
        WriteFile(Update() + "ZELUpDate.ini", Manifest(version, {{"core.dat", version}}));
        Release("core.dat", content);
    };
    // Signed by the new key before it is trusted: refused.
    release("1.1", "core 1.1");
    // The new key is not trusted yet, so the first call reports a bad signature.
    zel_test::SignRelease(Update(), next);
    CRecordingProgress refused;
    InstallAsItIs(refused, {50ms, 2, 1ms, {}});
    EXPECT_EQ(refused.Calls().front(), "status " + RefusedReleaseText(EReleaseFault::BadSignature));
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "old core");

    // Release 1.1 by the old key, announcing the new one.
    release("1.1", "core 1.1");
    // Install then signs this manifest with the old, trusted key.
    zel_test::SetManifestKey(Update() + "ZELUpDate.ini", "System", "AddTrustedKey",
                             next.PublicLine());
    CRecordingProgress first;
    EXPECT_EQ(Install(first), 1);
    EXPECT_EQ(first.Calls().back(), "end 0");
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "core 1.1");
    const std::string keys = ReadFile(Exe() + "trusted-keys.pub");
    // Only the first 10 characters of the old key file are checked to still be present.
    EXPECT_NE(keys.find(ReadFile(m_key.PublicPath()).substr(0, 10)), std::string::npos)
        << "the old key stays";
    EXPECT_NE(keys.find(next.PublicLine()), std::string::npos);
    std::vector<zel::sign::CPublicKey> parsed;
    EXPECT_TRUE(zel::sign::ParsePublicKeys(keys, parsed)) << keys;
    // The file must parse back into exactly two keys: the old one and the announced one.
    EXPECT_EQ(parsed.size(), 2u);

    // Release 1.2 by the new key alone.
    release("1.2", "core 1.2");
    zel_test::SetManifestKey(Update() + "ZELUpDate.ini", "System", "AddTrustedKey",
                             next.PublicLine());
    zel_test::SignRelease(Update(), next);
    CRecordingProgress second;
    // InstallAsItIs keeps the release signed only by the new key, since Install would sign it with
    // the old one.
    InstallAsItIs(second);
    EXPECT_EQ(second.Calls().back(), "end 0");
    EXPECT_EQ(ReadFile(Exe() + "core.dat"), "core 1.2");
    EXPECT_EQ(ReadFile(Exe() + "trusted-keys.pub"), keys) << "a known key is not added twice";
}

}  // namespace
