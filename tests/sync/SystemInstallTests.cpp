// "软件升级" in an installation the user may not write, as the system's
// package manager leaves it: nothing is downloaded, no update folder is made,
// the Updater is not started, and the user learns whether a newer release
// exists. Root may write anywhere, so under root the procedure runs in a
// child process that has become an unprivileged user; otherwise the
// installation folder is made read-only.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "manifest/InstallAccess.h"
#include "tests/support/ReleaseSigning.h"
#include "tests/sync/SyncTestSupport.h"

namespace {

using namespace sync_test;

// The uid and gid that the forked children switch to when the tests run as root. The InstallAccess
// test also chowns the installation to it, so that this user owns what it is asked about.
constexpr uid_t kNobody = 65534;

// The result stays -1 when the upgrade procedure never ran, for example when the pipe failed or
// the child could not drop root. The texts are the recorded messages, in order.
struct CUpgradeOutcome {
    int result = -1;
    std::vector<std::string> texts;
};

class SystemInstallation : public ::testing::Test {
protected:
    // The setup order matters: the key is trusted and the 1.1 release signed before the server
    // starts serving it. Install holds no manifest until InstallVersion writes one.
    void SetUp() override {
        WriteFile(Stage() / "a.dat", "new a.dat");
        MakeServerRoot(ServerRoot(), Stage(), "1.1");
        key = std::make_unique<zel_test::CReleaseKey>(folder.Root() / "keys", "publisher");
        key->Trust();
        zel_test::SignRelease(ServerRoot() / "release", *key);
        server = std::make_unique<CServerProcess>(ServerRoot().string());
        // This Updater only writes its arguments to updater-args beside itself. Whether that file
        // exists tells a test whether the procedure started an Updater.
        WriteFile(Install() / "Updater",
                  "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/updater-args\"\n",
                  fs::perms::owner_all);
        // Everyone may read the installation; only its owner may write.
        fs::permissions(folder.Root(), fs::perms(0755));
        // Both folders need their execute bits for others, or an unprivileged child could not even
        // reach the installation.
        fs::permissions(Install(), fs::perms(0755));
    }
    // Writes a one-file manifest at the given version. For example, "1.0" gives Version=1.0 and
    // FileVersion0=1.0, which is older than the server's 1.1. Mode 0644 lets the unprivileged
    // child read it.
    void InstallVersion(const std::string& version) {
        WriteFile(Install() / "ZELUpDate.ini",
                  "[System]\nVersion=" + version +
                      "\nFileCount=1\n[FileInfo]\nFileName0=a.dat\nFileVersion0=" + version + "\n");
        fs::permissions(Install() / "ZELUpDate.ini", fs::perms(0644));
    }
    fs::path Stage() const { return folder.Root() / "stage"; }
    fs::path ServerRoot() const { return folder.Root() / "server"; }
    fs::path Install() const { return folder.Root() / "install"; }

    // The upgrade by a user who may not write the installation.
    CUpgradeOutcome UpgradeWithoutWriteAccess() {
        // When not root, mode 0555 takes write away from the owner too. Write access is restored
        // right after, so that later cases and cleanup can write again.
        if (::geteuid() != 0) {
            fs::permissions(Install(), fs::perms(0555));
            CUpgradeOutcome outcome{Upgrade(), recorder.texts};
            fs::permissions(Install(), fs::perms(0755));
            return outcome;
        }
        // The child's recorder lives in its own address space, so its result and messages come
        // back through this pipe.
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            // An empty outcome: result -1 and no texts.
            return {};
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            // The network client's transfer thread stayed in the parent:
            // the child makes its own client.
            int result = -1;
            // The child gets its own recorder and presenter too, so the messages it shows end up
            // in memory that it can write to the pipe.
            CQelNetClient own_client{nullptr, nullptr, QuickOptions()};
            CMessageRecorder own_recorder;
            CScopedMessagePresenter own_presenter{&own_recorder};
            // The gid is changed first, because a process that has given up root with setuid can
            // no longer change its group. If either call fails, the upgrade is skipped and the
            // report is just "-1".
            if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                result = Upgrade(own_client);
            }
            // Report format: the result in decimal, then every text preceded by a NUL. For
            // example, result 0 with messages A and B becomes "0\0A\0B".
            std::string report = std::to_string(result);
            for (const std::string& text : own_recorder.texts) {
                report += '\0' + text;
            }
            // _exit ends the child without running the exit handlers and destructors of the copy
            // of the parent's state. Its status says whether the whole report was written.
            const ssize_t written = ::write(pipe_fds[1], report.data(), report.size());
            ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
        }
        ::close(pipe_fds[1]);
        std::string report;
        char buf[4096];
        // Reads until EOF. EOF arrives only when the child's write end closes, because the parent
        // closed its own copy just before.
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
            report.append(buf, static_cast<size_t>(n));
        }
        ::close(pipe_fds[0]);
        // The child is reaped before the report is parsed.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The first field becomes the result and the others become texts. Tracing "0\0A\0B": "0"
        // sets result to 0, "A" is pushed here, and "B", which has no NUL after it, is added
        // below.
        CUpgradeOutcome outcome;
        size_t start = 0;
        for (size_t end; (end = report.find('\0', start)) != std::string::npos; start = end + 1) {
            if (outcome.result == -1) {
                outcome.result = std::stoi(report.substr(start, end - start));
            } else {
                outcome.texts.push_back(report.substr(start, end - start));
            }
        }
        // A report with no NUL at all, such as "0" or "-1", is the result alone. An empty report,
        // from a child that wrote nothing, leaves -1.
        if (outcome.result == -1 && !report.empty()) {
            outcome.result = std::stoi(report.substr(start));
        } else if (start < report.size()) {
            outcome.texts.push_back(report.substr(start));
        }
        return outcome;
    }
    int Upgrade() { return Upgrade(client); }
    // The installation path carries a trailing slash. 4242 fills the client-process argument,
    // which the recording Updater only writes down.
    int Upgrade(CQelNetClient& with) {
        return UpgradeSoftware(with, Endpoint(*server), Install().string() + "/", 4242, progress);
    }

    // The presenter is declared after the recorder it points at, so it is destroyed first. The
    // server is declared last, so it is stopped before everything else.
    CSyncFolder folder;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
    CMessageRecorder recorder;
    CScopedMessagePresenter presenter{&recorder};
    CProgressRecorder progress;
    std::unique_ptr<zel_test::CReleaseKey> key;
    std::unique_ptr<CServerProcess> server;
};

// For each installed version, the test expects result 0 and exactly one message: the
// system-installation text, a newline, then the newer or not-newer line. It also expects no update
// folder, no Updater run, and a byte-identical manifest.
TEST_F(SystemInstallation, TellsWhetherANewerReleaseExistsAndChangesNothing) {
    struct Case {
        const char* installed;
        std::string_view second_line;
    };
    // Installed 1.0 is older than the server's 1.1, so a newer release exists; installed 1.1
    // equals it, so none does.
    const Case cases[] = {
        {"1.0", kSystemNewerReleaseText},
        {"1.1", kSystemNoNewerReleaseText},
    };
    for (const Case& c : cases) {
        InstallVersion(c.installed);
        // The manifest is read before the upgrade so it can be compared byte for byte afterwards.
        const std::string manifest = ReadFile(Install() / "ZELUpDate.ini");
        const CUpgradeOutcome outcome = UpgradeWithoutWriteAccess();
        EXPECT_EQ(outcome.result, 0) << c.installed;
        EXPECT_EQ(outcome.texts, std::vector<std::string>{std::string(kSystemInstallationText) +
                                                          "\n" + std::string(c.second_line)})
            << c.installed;
        EXPECT_FALSE(fs::exists(Install() / "ZELClientUpdate")) << c.installed;
        EXPECT_FALSE(fs::exists(Install() / "updater-args")) << c.installed;
        EXPECT_EQ(ReadFile(Install() / "ZELUpDate.ini"), manifest) << c.installed;
    }
}

// The same installation, writable by its user, upgrades as ever.
TEST_F(SystemInstallation, AWritableInstallationStillDownloadsAndHandsOver) {
    InstallVersion("1.0");
    // Result 1 means the download finished and the Updater was started. Under root this runs as
    // root, so the installation is writable.
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_TRUE(fs::exists(Install() / "ZELClientUpdate" / "a.dat.zip"));
}

// Covers six cases: the folder, the manifest and the update folder can each make the installation
// unwritable, and the system package's marker refuses even a writable installation.
TEST(InstallAccess, AFolderOrItsManifestOrUpdateFolderThatMayNotBeWrittenIsRefused) {
    zel_test::CTempFolder folder("zel-access");
    const fs::path dir = folder.Root() / "program";
    fs::create_directories(dir);
    fs::permissions(folder.Root(), fs::perms(0755));
    struct Case {
        const char* what;
        fs::perms folder;
        fs::perms manifest;  // none: no manifest
        fs::perms update;    // none: no update folder
        bool writable;
        bool marked = false;  // the system package's marker in the folder
    };
    const fs::perms none = fs::perms::none;
    // Permission none means the entry is not made at all. A missing manifest or update folder
    // still counts as writable, since the user could create it.
    const Case cases[] = {
        {"all writable", fs::perms(0755), fs::perms(0644), fs::perms(0755), true},
        {"no manifest, no update folder yet", fs::perms(0755), none, none, true},
        {"folder read-only", fs::perms(0555), fs::perms(0644), none, false},
        {"manifest read-only", fs::perms(0755), fs::perms(0444), none, false},
        {"update folder read-only", fs::perms(0755), none, fs::perms(0555), false},
        {"writable, but the system package's", fs::perms(0755), fs::perms(0644), fs::perms(0755),
         false, true},
    };
    for (const Case& c : cases) {
        // The folder is set to 0755 first, so the removals and writes below succeed even right
        // after a read-only case.
        fs::permissions(dir, fs::perms(0755));
        fs::remove_all(dir / "ZELUpDate.ini");
        fs::remove_all(dir / "ZELClientUpdate");
        fs::remove_all(dir / kSystemPackageMarkerName);
        if (c.marked) {
            WriteFile(dir / kSystemPackageMarkerName, "");
        }
        if (c.manifest != none) {
            WriteFile(dir / "ZELUpDate.ini", "[System]\nVersion=1.0\n");
            fs::permissions(dir / "ZELUpDate.ini", c.manifest);
        }
        if (c.update != none) {
            fs::create_directory(dir / "ZELClientUpdate");
            fs::permissions(dir / "ZELClientUpdate", c.update);
        }
        // The folder's own mode is set last, because mode 0555 would stop a non-root owner from
        // creating entries in it.
        fs::permissions(dir, c.folder);
        // The marker is not chowned. Only the folder and its two possibly-present entries need the
        // unprivileged owner.
        if (::geteuid() == 0) {
            // The unprivileged user who asks below owns the installation.
            for (const fs::path& p : {dir, dir / "ZELUpDate.ini", dir / "ZELClientUpdate"}) {
                if (fs::exists(p)) {
                    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
                }
            }
        }
        bool writable = false;
        if (::geteuid() != 0) {
            writable = CanUpgradeInPlace(dir.string() + "/");
        } else {
            // Root may write anywhere: ask as an unprivileged user.
            const pid_t pid = ::fork();
            // Child exit status: 0 means writable, 1 means refused, and 2 means privileges could
            // not be dropped.
            if (pid == 0) {
                const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
                ::_exit(!ok ? 2 : CanUpgradeInPlace(dir.string() + "/") ? 0 : 1);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A status of 2, or a child killed by a signal, fails the case instead of counting as
            // "not writable".
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << c.what;
            writable = WEXITSTATUS(status) == 0;
        }
        EXPECT_EQ(writable, c.writable) << c.what;
        // Restored so the next case and the temporary folder's removal can write.
        fs::permissions(dir, fs::perms(0755));
    }
    // A folder that does not exist is refused, here given without a trailing slash.
    EXPECT_FALSE(CanUpgradeInPlace((folder.Root() / "missing").string()));
}

}  // namespace
