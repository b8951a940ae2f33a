// Transfers behind the client's progress window, with the real programs:
//  1. a release of one 200 MB file fetched by UpgradeSoftware running behind
//     the progress window: the longest stall of the window's event loop (a
//     5 ms QTimer probe) and the transfer time;
//  2. a release of 2,000 files of 100 KB (200 MB) plus the programs: the
//     download behind the progress window, the real Updater's installation
//     once the client has ended, and the time from the click to the new
//     client's main window (ZEL_STARTUP_REPORT; it includes the banner's
//     2 s, also shown apart).
// Runs on the offscreen platform. Prints figures; asserts nothing.
//   bench_sync_transfer [--mb 200] [--files 2000]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstring>
#include <thread>

#include "bench/sync/BenchSupport.h"
#include "client/frame/SyncProgressDlg.h"
#include "client/sync/ServerProcedures.h"
#include "manifest/UpdateManifest.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/Files.h"
#include "tests/support/ReleaseSigning.h"

using namespace bench_sync;
using namespace std::chrono_literals;

namespace {

using zel_test::ReadFile;

class CQuiet : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view, MsgIcon, MsgButtons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        return IDOK;
    }
};

// The longest gap between two ticks of a 5 ms timer.
class CStallProbe : public QObject {
public:
    CStallProbe() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0 && static_cast<double>(now - m_last) / 1e6 > longest_ms) {
                longest_ms = static_cast<double>(now - m_last) / 1e6;
                longest_at_ms = static_cast<double>(m_last) / 1e6;
            }
            m_last = now;
            ++ticks;
        });
        m_clock.start();
    }
    // Starts ticking once the window's own loop runs.
    void StartSoon() {
        QTimer::singleShot(0, this, [this] {
            m_clock.start();
            m_timer.start(5);
        });
    }
    double longest_ms = 0;
    double longest_at_ms = 0;  // when the longest stall began
    long ticks = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

pid_t SpawnSleep() {
    char a0[] = "sleep", a1[] = "600";
    char* argv[] = {a0, a1, nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
    return pid;
}

std::vector<pid_t> ProcessesOf(const fs::path& exe) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    while (dirent* d = proc ? ::readdir(proc) : nullptr) {
        std::error_code ec;
        if (d->d_name[0] >= '0' && d->d_name[0] <= '9' &&
            fs::read_symlink(fs::path("/proc") / d->d_name / "exe", ec) == exe) {
            pids.push_back(std::atoi(d->d_name));
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return pids;
}

// A server root whose release is made from the files in stage, signed with
// the key.
bool MakeReleaseRoot(const fs::path& root, const fs::path& stage, const std::string& version,
                     const zel_test::CReleaseKey& key) {
    std::string out;
    if (zel_test::RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(),
                              "--bin", zel_test::BuildBin(), "--release", stage.string(), version},
                             &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return false;
    }
    zel_test::SignRelease(root / "release", key);
    return true;
}

// An installation of the built programs with its manifest of version 1.0.
bool MakeInstallation(const fs::path& install, const fs::path& scratch) {
    for (const char* f : {"ZELClient", "Updater", "Royale.ssk", "help.html"}) {
        fs::create_directories(install);
        fs::copy_file(zel_test::BuildBin() + "/" + f, install / f);
    }
    std::string out;
    if (zel_test::RunCommand({zel_test::BuildBin() + "/zel-release", "--files", install.string(),
                              "--version", "1.0", "--out", (scratch / "v1").string()},
                             &out) != 0) {
        return false;
    }
    fs::copy_file(scratch / "v1/ZELUpDate.ini", install / "ZELUpDate.ini");
    return true;
}

struct CRun {
    int result = 0;
    double ms = 0;
    double longest_stall_ms = 0;
    long ticks = 0;
    double longest_at_ms = 0;
};

// UpgradeSoftware behind the progress window, as the frame runs it.
CRun RunUpgradeWindow(const CServerEndpoint& endpoint, const fs::path& install, int pid) {
    CQelNetClient client(nullptr, nullptr);
    CSyncProgressDlg dlg(QStringLiteral("软件升级"), [&](ISyncProgress& progress) {
        return UpgradeSoftware(client, endpoint, install.string() + "/", pid, progress);
    });
    CStallProbe probe;
    probe.StartSoon();
    QElapsedTimer clock;
    clock.start();
    dlg.exec();
    CRun run;
    run.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    run.result = dlg.GetResult();
    run.longest_stall_ms = probe.longest_ms;
    run.ticks = probe.ticks;
    run.longest_at_ms = probe.longest_at_ms;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int mb = 200;
    int files = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mb")) {
            mb = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--files")) {
            files = std::atoi(argv[i + 1]);
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::geteuid() == 0) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    CScratch scratch;
    // The releases are signed by a key of the run, which the installations trust.
    const zel_test::CReleaseKey key(scratch.Root() / "keys", "publisher");
    key.Trust();
    QApplication app(argc, argv);
    CQuiet quiet;
    CScopedMessagePresenter presenter(&quiet);

    // 1. One file of `mb` MB behind the progress window.
    {
        const fs::path stage = scratch.Root() / "stage1";
        MakeFiles(stage, 1, static_cast<size_t>(mb) * 1024 * 1024);
        if (!MakeReleaseRoot(scratch.Root() / "server1", stage, "1.1", key)) {
            return 1;
        }
        const fs::path install = scratch.Root() / "install1";
        fs::create_directories(install);
        std::ofstream(install / "ZELUpDate.ini") << "[System]\nVersion=1.0\n";
        std::ofstream(install / "Updater") << "#!/bin/sh\nexit 0\n";
        fs::permissions(install / "Updater", fs::perms::owner_all);
        zel_test::CServerProcess server((scratch.Root() / "server1").string());
        const CServerEndpoint endpoint{"127.0.0.1", static_cast<uint16_t>(server.Port())};
        const CRun run = RunUpgradeWindow(endpoint, install, ::getpid());
        std::printf(
            "one %d MB file behind the progress window: %s in %.0f ms (%.0f MB/s); event loop: "
            "%ld ticks of a 5 ms timer, longest stall %.1f ms\n",
            mb, run.result ? "fetched" : "FAILED", run.ms, mb * 1000.0 / run.ms, run.ticks,
            run.longest_stall_ms);
    }

    // 2. A release of `files` files and the programs, through the real Updater.
    {
        const fs::path stage = scratch.Root() / "stage2";
        const uint64_t bytes =
            MakeFiles(stage, files, static_cast<size_t>(mb) * 1024 * 1024 / files);
        for (const char* f : {"ZELClient", "Updater", "Royale.ssk", "help.html"}) {
            fs::copy_file(zel_test::BuildBin() + "/" + f, stage / f);
        }
        if (!MakeReleaseRoot(scratch.Root() / "server2", stage, "1.1", key)) {
            return 1;
        }
        const fs::path install = scratch.Root() / "install2";
        if (!MakeInstallation(install, scratch.Root())) {
            return 1;
        }
        zel_test::CServerProcess server((scratch.Root() / "server2").string());
        const CServerEndpoint endpoint{"127.0.0.1", static_cast<uint16_t>(server.Port())};
        const pid_t old_client = SpawnSleep();
        // The Updater and the client it starts write to this log: the new
        // client reports when its main window shows.
        const fs::path log = scratch.Root() / "programs.log";
        ::setenv("ZEL_STARTUP_REPORT", "1", 1);
        const int saved = ::dup(2);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        const auto click = Clock::now();
        const CRun run = RunUpgradeWindow(endpoint, install, old_client);
        ::dup2(saved, 2);
        ::close(saved);
        const auto downloaded = Clock::now();
        // The client closes at once after the hand-off.
        ::kill(old_client, SIGTERM);
        ::waitpid(old_client, nullptr, 0);
        const auto client_ended = Clock::now();
        CUpdateManifest manifest(CUpdateManifest::kClientUpdate, install.string());
        double version = 0;
        auto installed = client_ended;
        while (Clock::now() - client_ended < 600s) {
            if (manifest.ReadVersion(version) && version == 1.1) {
                installed = Clock::now();
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        auto started = installed;
        while (Clock::now() - installed < 120s && ProcessesOf(install / "ZELClient").empty()) {
            std::this_thread::sleep_for(2ms);
        }
        started = Clock::now();
        auto window = installed;
        double startup_report = -1;
        while (Clock::now() - installed < 120s) {
            const std::string text = ReadFile(log);
            const size_t at = text.find("ZELClient: startup ");
            if (at != std::string::npos) {
                window = Clock::now();
                startup_report = std::atof(text.c_str() + at + 19);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::printf(
            "upgrade of %d files (%.0f MB) + programs: download %s in %.0f ms (longest "
            "event-loop stall %.1f ms, from %.0f ms); install by the Updater %.0f ms after the "
            "client ended; "
            "the new client's process %.0f ms after the installation; click to the new "
            "client's window %.0f ms (of which the new client's own start %.0f ms after its "
            "2000 ms banner)\n",
            files, static_cast<double>(bytes) / (1024.0 * 1024.0), run.result ? "done" : "FAILED",
            Ms(downloaded - click), run.longest_stall_ms, run.longest_at_ms,
            Ms(installed - client_ended), Ms(started - installed), Ms(window - click),
            startup_report);
        for (pid_t pid : ProcessesOf(install / "ZELClient")) {
            ::kill(pid, SIGTERM);
        }
    }
    return 0;
}
