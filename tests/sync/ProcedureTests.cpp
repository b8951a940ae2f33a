// The material update and the software upgrade against a real update server
// process on loopback, with a real store file: every outcome and its message,
// the log-out on every way out, broken and cancelled downloads that never
// reach the import and resume on the next run, and the hand-off to the
// Updater (a stand-in script here; the real programs in UpgradeProgramTest).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/sync/SyncTestSupport.h"

namespace {

using namespace sync_test;

// Listens on a free port of 127.0.0.1; the kernel completes connections
// into the backlog, but nothing ever reads or answers.
class CSilentListener {
public:
    CSilentListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(addr.sin_port);
    }
    ~CSilentListener() { ::close(m_fd); }
    CSilentListener(const CSilentListener&) = delete;
    CSilentListener& operator=(const CSilentListener&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_port = 0;
};

class MaterialUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        CTableStructMgr::Create(&CreateTableStruct);
        MakeServerRoot(ServerRoot());
        server = std::make_unique<CServerProcess>(ServerRoot().string());
        fs::create_directories(StorePath().parent_path());
        ASSERT_TRUE(store.Connect());
    }
    void TearDown() override {
        store.Disconnect();
        CTableStructMgr::Free();
        // Only the success is told before the log-out; every failure after it.
        for (const std::string& text : recorder.shown_logged_in) {
            EXPECT_TRUE(text.starts_with("成功更新了")) << "told while still logged in: " << text;
        }
    }
    fs::path ServerRoot() const { return folder.Root() / "server"; }
    fs::path StorePath() const { return folder.Root() / "store/zozud.dll"; }
    fs::path PartFile() const {
        const fs::path package = PackageDownloadPath(store.GetDatabasePath());
        return package.parent_path() / ("." + package.filename().string() + ".qelpart");
    }
    int Articles() const { return QueryInt(StorePath(), "SELECT count(*) FROM FS_News"); }
    int Completions() const {
        return QueryInt(ServerRoot() / "server.db", "SELECT count(*) FROM UpdateDataLog");
    }
    int Update() { return UpdateLocalData(client, store, Endpoint(*server), progress); }

    CSyncFolder folder;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
    CSessionMessageRecorder recorder{client};
    CScopedMessagePresenter presenter{&recorder};
    CProgressRecorder progress;
    std::unique_ptr<CServerProcess> server;
    CMaterialStore store{(folder.Root() / "store/zozud.dll").string()};
};

TEST_F(MaterialUpdate, TwoPackagesArriveOneAfterTheOtherThenNothingIsNew) {
    struct Step {
        int result;
        const char* message;
        int articles;
        int completions;
    };
    const Step steps[] = {
        {1, "成功更新了 29 条资料", 29, 1},
        {1, "成功更新了 11 条资料", 40, 2},
        {0, "没有需要更新的资料", 40, 2},
    };
    for (const Step& s : steps) {
        recorder.texts.clear();
        EXPECT_EQ(Update(), s.result) << s.message;
        EXPECT_EQ(recorder.texts, std::vector<std::string>{s.message});
        EXPECT_EQ(Articles(), s.articles) << s.message;
        // The completion goes out only after a package was fetched.
        EXPECT_EQ(Completions(), s.completions) << s.message;
        EXPECT_FALSE(client.IsLoggedIn()) << s.message;
    }
    // The package file is gone after each import.
    EXPECT_FALSE(fs::exists(PackageDownloadPath(store.GetDatabasePath())));
    // The steps were reported in order, the download with its bytes.
    ASSERT_FALSE(progress.transfers.empty());
    EXPECT_GT(progress.transfers.back().first, 0u);
    EXPECT_EQ(progress.transfers.back().first, progress.transfers.back().second);
}

TEST_F(MaterialUpdate, ServerKilledMidDownloadLeavesTheStoreAndResumesOnTheNextRun) {
    // Larger than what the loopback socket buffers can hold (up to 32 MB
    // received and 4 MB sent here), so the server dies with most of it unsent.
    MakeLargeContent(ServerRoot(), 4000, 16000);
    const std::string package = PackageDownloadPath(store.GetDatabasePath());
    const fs::path part = fs::path(package).parent_path() /
                          ("." + fs::path(package).filename().string() + ".qelpart");
    bool killed = false;
    std::uint64_t killed_at = 0;
    progress.on_transfer = [&](std::uint64_t received, std::uint64_t) {
        // At the first bytes: the client reads whatever the socket holds at
        // once and reports only then.
        if (!killed && received > 0) {
            killed = true;
            killed_at = received;
            server->Kill();
        }
    };
    EXPECT_EQ(Update(), 0);
    ASSERT_TRUE(killed) << "no byte arrived: "
                        << (recorder.texts.empty() ? "" : recorder.texts.front());
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,更新操作失败!"});
    EXPECT_EQ(Articles(), 0);
    EXPECT_EQ(Completions(), 0);
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_FALSE(fs::exists(package)) << "a broken package must not stand as whole; killed at "
                                      << killed_at << " of " << progress.transfers.back().second;
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    const auto whole = progress.transfers.back().second;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, whole);

    // The same server root again: the next run fetches only the rest.
    server = std::make_unique<CServerProcess>(ServerRoot().string());
    progress.on_transfer = nullptr;
    progress.transfers.clear();
    recorder.texts.clear();
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"成功更新了 4000 条资料"});
    EXPECT_EQ(Articles(), 4000);
    // The first report of the transfer, before any byte of it arrived, gives
    // where it started: at the end of the kept part, not at 0.
    ASSERT_GE(progress.transfers.size(), 2u);
    EXPECT_EQ(progress.transfers[1].first, kept)
        << "bytes sent again: " << whole - progress.transfers[1].first << " of " << whole;
    EXPECT_EQ(progress.transfers.back().first, whole);
    EXPECT_FALSE(fs::exists(part));
}

// A proxy on 127.0.0.1 in front of a real server: commands pass at full
// speed, a file's first 64 KiB too, and the rest of it two bytes a second.
class CDripProxy {
public:
    explicit CDripProxy(int target_port) : m_target(target_port) {
        sockaddr_in addr = Loopback(0);
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(addr.sin_port);
        m_accept = std::jthread([this] { Accept(); });
    }
    ~CDripProxy() {
        m_stop = true;
        m_accept.join();
        ::close(m_listen);
    }
    CDripProxy(const CDripProxy&) = delete;
    CDripProxy& operator=(const CDripProxy&) = delete;
    int Port() const { return m_port; }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return addr;
    }
    // Waits up to 100 ms for fd to be readable.
    static bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 100) > 0;
    }
    void Accept() {
        std::vector<std::jthread> relays;  // joined on the way out
        while (!m_stop) {
            if (!Readable(m_listen)) {
                continue;
            }
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                relays.emplace_back([this, client] { Relay(client); });
            }
        }
    }
    void Relay(int client) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = Loopback(m_target);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            bool file = false;
            bool first = true;
            size_t passed = 0;
            char buf[65536];
            while (!m_stop) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(p, 2, 100) <= 0) {
                    continue;
                }
                if (p[0].revents != 0) {
                    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                    if (n <= 0 || ::send(server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                        break;
                    }
                    file =
                        file || (first &&
                                 std::string_view(buf, static_cast<size_t>(n)).starts_with("GET "));
                    first = false;
                }
                if (p[1].revents != 0) {
                    const bool drip = file && passed >= 65536;
                    const ssize_t n = ::recv(server, buf, drip ? 2 : sizeof buf, 0);
                    if (n <= 0 || ::send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                        break;
                    }
                    passed += static_cast<size_t>(n);
                    for (int i = 0; drip && i < 10 && !m_stop; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    int m_target;
    int m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::jthread m_accept;
};

TEST_F(MaterialUpdate, CancelStopsTheStepInFlightAndSaysTheUserCancelled) {
    // Larger than what the loopback socket buffers hold, so a transfer that
    // ran on under the cancel would leave much more than its first bytes.
    MakeLargeContent(ServerRoot(), 4000, 16000);
    const CSilentListener silent;
    // The file arrives slowly after its first bytes, so a transfer that ran
    // on under the cancel is seen whatever the machine's speed.
    const CDripProxy drip(server->Port());
    struct Case {
        const char* what;
        CServerEndpoint endpoint;
        bool at_first_bytes;  // else a moment after the log-in began
        bool part_kept;
    };
    const Case cases[] = {
        {"log-in to a server that accepts and never answers",
         CServerEndpoint{"127.0.0.1", static_cast<uint16_t>(silent.Port())}, false, false},
        {"package download under way",
         CServerEndpoint{"127.0.0.1", static_cast<uint16_t>(drip.Port())}, true, true},
    };
    for (const Case& c : cases) {
        recorder.texts.clear();
        progress.cancelled = false;
        progress.transfers.clear();
        std::jthread canceller;
        progress.on_step = [&](const std::string& step) {
            if (!c.at_first_bytes && step == kStepLogin) {
                // The button is pressed while the log-in waits for its answer.
                canceller = std::jthread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    progress.cancelled = true;
                });
            }
        };
        progress.on_transfer = [&](std::uint64_t received, std::uint64_t) {
            if (c.at_first_bytes && received > 0) {
                progress.cancelled = true;
            }
        };
        EXPECT_EQ(UpdateLocalData(client, store, c.endpoint, progress), 0) << c.what;
        EXPECT_EQ(recorder.texts, std::vector<std::string>{"已取消更新"}) << c.what;
        EXPECT_EQ(Articles(), 0) << c.what;
        EXPECT_EQ(Completions(), 0) << c.what;
        EXPECT_FALSE(client.IsLoggedIn()) << c.what;
        EXPECT_FALSE(fs::exists(PackageDownloadPath(store.GetDatabasePath()))) << c.what;
        ASSERT_EQ(fs::exists(PartFile()), c.part_kept) << c.what;
        if (c.part_kept) {
            // The transfer itself stopped: what arrived is a small share of
            // the package, kept for a resumed try.
            ASSERT_FALSE(progress.transfers.empty());
            const auto whole = progress.transfers.back().second;
            EXPECT_GT(fs::file_size(PartFile()), 0u) << c.what;
            EXPECT_LT(fs::file_size(PartFile()), whole / 2) << c.what << ": the transfer ran on";
        }
        progress.on_step = nullptr;
        progress.on_transfer = nullptr;
    }
}

TEST_F(MaterialUpdate, ADamagedPackageIsRemovedAndNotImported) {
    // The server's cached package is spoilt after it was built: the import
    // refuses it, the completion was sent, and the refused file is removed.
    ASSERT_EQ(Update(), 1);
    MakeLargeContent(ServerRoot(), 3, 100);
    progress.on_step = [&](const std::string& step) {
        if (step == kStepDownloadPackage) {
            for (const auto& e : fs::directory_iterator(ServerRoot() / "cache")) {
                fs::resize_file(e.path(), fs::file_size(e.path()) / 2);
            }
        }
    };
    // The package is built when it is requested; spoil it right after.
    recorder.texts.clear();
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"更新到本地失败!"});
    EXPECT_EQ(Articles(), 29);
    EXPECT_EQ(Completions(), 2);
    EXPECT_FALSE(fs::exists(PackageDownloadPath(store.GetDatabasePath())));
    EXPECT_FALSE(fs::exists(PartFile()));
    EXPECT_FALSE(client.IsLoggedIn());
}

TEST_F(MaterialUpdate, AnUnreadableStoreIsToldAndNothingIsRequested) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE FS_News", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"访问本地数据出错,更新失败!"});
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(Completions(), 0);
    EXPECT_TRUE(progress.transfers.empty());
}

TEST_F(MaterialUpdate, ZelStoreUpdateRunsTheSameProcedureFromAScript) {
    fs::create_directories(folder.Root() / "tool");
    const std::string db = (folder.Root() / "tool/zozud.dll").string();
    const std::string where = "127.0.0.1:" + std::to_string(server->Port());
    struct Run {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Run runs[] = {
        {{"update", "--server", where}, 0, "[考试知行匣] 成功更新了 29 条资料\n"},
        {{"update", "--server", where}, 0, "[考试知行匣] 成功更新了 11 条资料\n"},
        {{"update", "--server", where}, 1, "[考试知行匣] 没有需要更新的资料\n"},
        // A wrong command line: the reason, then the usage (status 2).
        {{"update", "--server", "127.0.0.1:0"}, 2, "zel-store: --server needs HOST or HOST:PORT\n"},
        {{"update", "--server"},
         2,
         "zel-store: update takes only --server HOST:PORT and --min-speed BYTES/SECONDS\n"},
        {{"update", "--min-speed", "0/60"},
         2,
         "zel-store: --min-speed needs BYTES/SECONDS, both whole numbers from 1\n"},
        {{"update", "--min-speed", "1024"},
         2,
         "zel-store: --min-speed needs BYTES/SECONDS, both whole numbers from 1\n"},
    };
    for (const Run& r : runs) {
        std::vector<std::string> argv = {BuildBin() + "/zel-store", "--db", db};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string out;
        EXPECT_EQ(RunCommand(argv, &out), r.status) << r.says;
        if (r.status == 2) {
            EXPECT_TRUE(out.starts_with(std::string(r.says) + "usage: zel-store")) << out;
        } else {
            EXPECT_EQ(out, r.says);
        }
    }
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM FS_News"), 40);
}

TEST_F(MaterialUpdate, NoServerTellsTheLoginFailure) {
    const CServerEndpoint nowhere{"127.0.0.1", static_cast<uint16_t>(server->Port())};
    server->Kill();
    EXPECT_EQ(UpdateLocalData(client, store, nowhere, progress), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,登录服务器失败!"});
    EXPECT_FALSE(client.IsLoggedIn());
}

// zel-store update lets go of a server that drips its file, at the floor
// given or at Ctrl+C; the store is unchanged and the part kept for a resume.
TEST_F(MaterialUpdate, ZelStoreUpdateLetsGoOfADrippingServer) {
    MakeLargeContent(ServerRoot(), 400, 16000);
    const CDripProxy proxy(server->Port());
    const std::string where = "127.0.0.1:" + std::to_string(proxy.Port());
    fs::create_directories(folder.Root() / "tool");
    const std::string db = (folder.Root() / "tool/zozud.dll").string();
    struct Case {
        const char* what;
        std::vector<std::string> floor;
        bool interrupt;
        const char* says;
    };
    const Case cases[] = {
        {"slower than the floor given",
         {"--min-speed", "1000/2"},
         false,
         "[考试知行匣] 网络异常,更新操作失败!\n"},
        {"Ctrl+C under the default floor", {}, true, "[考试知行匣] 已取消更新\n"},
    };
    // The bytes of the package's part file (0 when there is none).
    auto part_bytes = [&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder.Root() / "cache", ec)) {
            if (e.path().string().ends_with(".qelpart")) {
                return e.file_size(ec);
            }
        }
        return std::uintmax_t{0};
    };
    for (const Case& c : cases) {
        const std::uintmax_t before = part_bytes();
        std::vector<std::string> argv = {
            BuildBin() + "/zel-store", "--db", db, "update", "--server", where};
        argv.insert(argv.end(), c.floor.begin(), c.floor.end());
        int out = -1;
        const pid_t pid = zel_test::SpawnReading(argv, true, out);
        ASSERT_GT(pid, 0);
        if (c.interrupt) {
            // Once the file has begun to arrive.
            for (int i = 0; i < 3000 && part_bytes() <= before; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(pid, SIGINT);
        }
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) {
            said.append(buf, static_cast<size_t>(n));
        }
        ::close(out);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
        EXPECT_EQ(said, c.says) << c.what;
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM FS_News"), 0) << c.what;
        // What arrived stays for the next run, which goes on from there.
        EXPECT_GT(part_bytes(), before) << c.what;
    }
}

// An installation with a stand-in Updater that records its arguments.
class SoftwareUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.dat", "b.dat", "c.dat"}) {
            WriteFile(Stage() / f, std::string("new ") + f + std::string(200000, 'x'));
        }
        MakeServerRoot(ServerRoot(), Stage(), "1.1");
        server = std::make_unique<CServerProcess>(ServerRoot().string());
        WriteFile(Install() / "ZELUpDate.ini",
                  "[System]\nVersion=1.0\nFileCount=3\n[FileInfo]\n"
                  "FileName0=a.dat\nFileVersion0=1.0\nFileName1=b.dat\nFileVersion1=1.0\n"
                  "FileName2=c.dat\nFileVersion2=1.0\n");
        WriteFile(Install() / "Updater",
                  "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/updater-args\"\n",
                  fs::perms::owner_all);
    }
    fs::path Stage() const { return folder.Root() / "stage"; }
    fs::path ServerRoot() const { return folder.Root() / "server"; }
    fs::path Install() const { return folder.Root() / "install/"; }
    fs::path UpdateDir() const { return Install() / "ZELClientUpdate"; }
    int Upgrade() {
        return UpgradeSoftware(client, Endpoint(*server), Install().string(), 4242, progress);
    }
    bool UpdaterStarted() {
        for (int i = 0; i < 100 && !fs::exists(Install() / "updater-args"); ++i) {
            ::usleep(20000);
        }
        return fs::exists(Install() / "updater-args");
    }

    void TearDown() override {
        // The upgrade tells nothing while logged in: every failure after the log-out.
        EXPECT_EQ(recorder.shown_logged_in, std::vector<std::string>{});
    }

    CSyncFolder folder;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
    CSessionMessageRecorder recorder{client};
    CScopedMessagePresenter presenter{&recorder};
    CProgressRecorder progress;
    std::unique_ptr<CServerProcess> server;
};

TEST_F(SoftwareUpgrade, ArchivesArriveInManifestOrderAndTheUpdaterGetsTheProcessId) {
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_FALSE(client.IsLoggedIn());
    ASSERT_TRUE(UpdaterStarted());
    EXPECT_EQ(ReadFile(Install() / "updater-args"), "-u -0000004242\n");
    EXPECT_EQ(ReadFile(UpdateDir() / "ZELUpDate.ini"),
              ReadFile(ServerRoot() / "release/ZELUpDate.ini"));
    for (const char* f : {"a.dat", "b.dat", "c.dat"}) {
        const std::string zip = std::string(f) + ".zip";
        EXPECT_EQ(ReadFile(UpdateDir() / zip), ReadFile(ServerRoot() / "release" / zip)) << f;
    }
    const std::vector<std::string> files = {DownloadingFileText("a.dat", 1, 3),
                                            DownloadingFileText("b.dat", 2, 3),
                                            DownloadingFileText("c.dat", 3, 3)};
    std::vector<std::string> seen;
    for (const auto& s : progress.steps) {
        if (s.starts_with("正在下载升级文件")) {
            seen.push_back(s);
        }
    }
    EXPECT_EQ(seen, files);
}

TEST_F(SoftwareUpgrade, ServerDyingAtTheSecondFileKeepsTheFirstAndALaterRunReplacesAll) {
    progress.on_step = [&](const std::string& step) {
        if (step == DownloadingFileText("b.dat", 2, 3)) {
            server->Kill();
        }
    };
    EXPECT_EQ(Upgrade(), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,升级失败!"});
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(ReadFile(UpdateDir() / "a.dat.zip"), ReadFile(ServerRoot() / "release/a.dat.zip"));
    EXPECT_FALSE(fs::exists(UpdateDir() / "b.dat.zip"));
    EXPECT_FALSE(UpdaterStarted());

    // A truncated archive left from elsewhere is fetched again over itself.
    fs::resize_file(UpdateDir() / "a.dat.zip", 100);
    server = std::make_unique<CServerProcess>(ServerRoot().string());
    progress.on_step = nullptr;
    recorder.texts.clear();
    EXPECT_EQ(Upgrade(), 1);
    EXPECT_TRUE(recorder.texts.empty());
    for (const char* f : {"a.dat.zip", "b.dat.zip", "c.dat.zip"}) {
        EXPECT_EQ(ReadFile(UpdateDir() / f), ReadFile(ServerRoot() / "release" / f)) << f;
    }
    EXPECT_TRUE(UpdaterStarted());
}

TEST_F(SoftwareUpgrade, EachRefusalTellsItsMessageAndStartsNoUpdater) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* message;
        MsgIcon icon;
    };
    const fs::path manifest = Install() / "ZELUpDate.ini";
    const std::string unsafe =
        std::string(kUpgradeNetworkErrorText) + "\n" + std::string(kUnsafeReleaseText);
    const Case cases[] = {
        {"no installed manifest", [&] { fs::remove(manifest); }, "读取升级配置文件版本失败!",
         MsgIcon::Error},
        {"installed version is the release's",
         [&] { WriteFile(manifest, "[System]\nVersion=1.1\n"); },
         "当前软件已经是最新版本,不需要升级", MsgIcon::None},
        {"every file already at its version",
         [&] {
             WriteFile(manifest,
                       "[System]\nVersion=1.0\nFileCount=3\n[FileInfo]\n"
                       "FileName0=a.dat\nFileVersion0=1.1\nFileName1=b.dat\nFileVersion1=1.1\n"
                       "FileName2=c.dat\nFileVersion2=1.1\n");
         },
         "需更新的文件数为0,升级失败!", MsgIcon::None},
        {"no Updater program", [&] { fs::remove(Install() / "Updater"); },
         kUpdaterStartFailedText.data(), MsgIcon::None},
        {"Updater not executable",
         [&] { fs::permissions(Install() / "Updater", fs::perms::owner_read); },
         kUpdaterStartFailedText.data(), MsgIcon::None},
        {"release names a file outside the installation",
         [&] {
             WriteFile(ServerRoot() / "release/ZELUpDate.ini",
                       "[System]\nVersion=1.1\nFileCount=2\n[FileInfo]\n"
                       "FileName0=a.dat\nFileVersion0=1.1\n"
                       "FileName1=../evil.dat\nFileVersion1=1.1\n");
         },
         unsafe.c_str(), MsgIcon::None},
        {"cancel while the second file arrives",
         [&] {
             progress.on_step = [&](const std::string& step) {
                 if (step == DownloadingFileText("b.dat", 2, 3)) {
                     progress.cancelled = true;
                 }
             };
         },
         "已取消升级", MsgIcon::None},
    };
    for (const Case& c : cases) {
        SetUp();
        progress.on_step = nullptr;
        progress.cancelled = false;
        c.arrange();
        recorder.texts.clear();
        recorder.icons.clear();
        EXPECT_EQ(Upgrade(), 0) << c.what;
        EXPECT_EQ(recorder.texts, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(recorder.icons, std::vector<MsgIcon>{c.icon}) << c.what;
        EXPECT_FALSE(client.IsLoggedIn()) << c.what;
        EXPECT_FALSE(fs::exists(Install() / "updater-args")) << c.what;
        // The unsafe release is refused before any of its files is fetched.
        if (std::string_view(c.message) == unsafe) {
            EXPECT_FALSE(fs::exists(UpdateDir() / "a.dat.zip")) << c.what;
        }
        std::error_code ec;
        fs::remove_all(UpdateDir(), ec);
    }
}

TEST(UpdaterArguments, TenDigitsAfterTheDash) {
    EXPECT_EQ(UpdaterArguments(1234), (std::vector<std::string>{"-u", "-0000001234"}));
    EXPECT_EQ(UpdaterArguments(2147483647), (std::vector<std::string>{"-u", "-2147483647"}));
}

}  // namespace
