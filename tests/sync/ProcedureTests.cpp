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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "client/store/PackageSignature.h"
#include "plinth/sign/Minisign.h"
#include "plinth/sign/TrustedComment.h"
#include "plinth/sign/TrustedKeys.h"
#include "tests/support/RawConnection.h"
#include "tests/support/ReleaseSigning.h"
#include "tests/support/SigningKey.h"
#include "tests/sync/SyncTestSupport.h"

namespace {

using namespace sync_test;
using zel_test::CReleaseKey;
using zel_test::CScopedEnv;
using zel_test::CSilentListener;
using zel_test::SetManifestKey;
using zel_test::SignRelease;
using zel_test::SignWithComment;

class MaterialUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        CTableStructMgr::Create(&CreateTableStruct);
        MakeServerRoot(ServerRoot());
        StartServer();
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
    // The completion records in the server's database, once it holds the
    // number expected: the server writes them on a thread of its own after
    // its reply (waited for up to a minute).
    int Completions(int expected) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int count = -1;
        while ((count = QueryInt(ServerRoot() / "server.db",
                                 "SELECT count(*) FROM UpdateDataLog")) != expected &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return count;
    }
    int Update() { return UpdateLocalData(client, store, Endpoint(*server), progress); }
    // The server signs the packages it builds with the test key, which the
    // client trusts.
    void StartServer() {
        server = std::make_unique<CServerProcess>(ServerRoot().string(), key.ServerOptions());
    }

    CSyncFolder folder;
    zel_test::CTestSigningKey key{folder.Root() / "keys"};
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
        EXPECT_EQ(Completions(s.completions), s.completions) << s.message;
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
    EXPECT_EQ(Completions(0), 0);
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_FALSE(fs::exists(package)) << "a broken package must not stand as whole; killed at "
                                      << killed_at << " of " << progress.transfers.back().second;
    ASSERT_TRUE(fs::exists(part));
    const auto kept = fs::file_size(part);
    const auto whole = progress.transfers.back().second;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, whole);

    // The same server root again: the next run fetches only the rest.
    StartServer();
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
        EXPECT_EQ(Completions(0), 0) << c.what;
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
    // The server's published package is spoilt after it was built, and signed
    // again as it is now (by a trusted key): the import refuses it, the
    // completion was sent, and the refused file is removed with its signature.
    ASSERT_EQ(Update(), 1);
    MakeLargeContent(ServerRoot(), 3, 100);
    progress.on_step = [&](const std::string& step) {
        if (step == kStepDownloadPackage) {
            for (const auto& e : fs::directory_iterator(ServerRoot() / "published/pkg")) {
                if (e.path().extension() == ".pkg") {
                    fs::resize_file(e.path(), fs::file_size(e.path()) / 2);
                    key.SignPackage(e.path());
                }
            }
        }
    };
    // The package is built when it is requested; spoil it right after.
    recorder.texts.clear();
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"更新到本地失败!"});
    EXPECT_EQ(Articles(), 29);
    EXPECT_EQ(Completions(2), 2);
    EXPECT_FALSE(fs::exists(PackageDownloadPath(store.GetDatabasePath())));
    EXPECT_FALSE(fs::exists(PackageDownloadPath(store.GetDatabasePath()) + ".minisig"));
    EXPECT_FALSE(fs::exists(PartFile()));
    EXPECT_FALSE(client.IsLoggedIn());
}

// The package the server built is doctored where it is published after it was
// offered, before the client fetches it: each kind of bad signature is
// refused at the import step, the store stays as it was and the download
// and its signature are removed.
TEST_F(MaterialUpdate, APackageWithoutAValidSignatureIsRemovedAndNeverImported) {
    ASSERT_EQ(Update(), 1);
    std::string replayed;  // the signature of the first package
    for (const auto& e : fs::directory_iterator(ServerRoot() / "published/pkg")) {
        if (e.path().extension() == ".minisig") {
            replayed = ReadFile(e.path());
        }
    }
    ASSERT_FALSE(replayed.empty());
    MakeLargeContent(ServerRoot(), 3, 100);
    const std::string package = PackageDownloadPath(store.GetDatabasePath());
    const zel::sign::CSecretKey stranger = zel::sign::GenerateKeyPair();
    auto sig = [](const fs::path& p) { return fs::path(p.string() + ".minisig"); };

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> doctor;
        const char* says;
    };
    const Case cases[] = {
        {"a byte of the package changed",
         [](const fs::path& p) {
             std::string bytes = ReadFile(p);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFile(p, bytes);
         },
         "文件内容与签名不符"},
        {"the signature of another package replayed",
         [&](const fs::path& p) { WriteFile(sig(p), replayed); }, "文件内容与签名不符"},
        {"signed by a key that is not trusted",
         [&](const fs::path& p) {
             zel::sign::SignFile(stranger, p.string(), sig(p).string(),
                                 zel::sign::FormatTrustedComment(
                                     zel::sign::PackageComment(p.filename().string(), "", "")));
         },
         "不受信任"},
        {"signed under another package's name",
         [&](const fs::path& p) { key.SignPackage(p, "material-0-all-1.pkg"); },
         "签名属于另一个文件"},
        {"trusted comment edited",
         [&](const fs::path& p) {
             std::string text = ReadFile(sig(p));
             text.replace(text.find("since="), 6, "since=1");
             WriteFile(sig(p), text);
         },
         "可信注释已被改动"},
        {"signature cut short",
         [&](const fs::path& p) {
             const std::string text = ReadFile(sig(p));
             WriteFile(sig(p), text.substr(0, text.size() / 2));
         },
         "签名文件格式错误"},
        {"empty signature", [&](const fs::path& p) { WriteFile(sig(p), ""); }, "签名文件格式错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string original_package, original_signature;
        fs::path doctored;
        progress.on_step = [&](const std::string& step) {
            if (step != kStepDownloadPackage) {
                return;
            }
            for (const auto& e : fs::directory_iterator(ServerRoot() / "published/pkg")) {
                if (e.path().extension() == ".pkg") {
                    doctored = e.path();
                }
            }
            original_package = ReadFile(doctored);
            original_signature = ReadFile(sig(doctored));
            c.doctor(doctored);
        };
        recorder.texts.clear();
        EXPECT_EQ(Update(), 0);
        ASSERT_EQ(recorder.texts.size(), 1u);
        EXPECT_TRUE(recorder.texts[0].starts_with("更新到本地失败!\n资料包签名无效:"))
            << recorder.texts[0];
        EXPECT_NE(recorder.texts[0].find(c.says), std::string::npos) << recorder.texts[0];
        EXPECT_EQ(Articles(), 29);
        EXPECT_FALSE(fs::exists(package));
        EXPECT_FALSE(fs::exists(package + ".minisig"));
        EXPECT_FALSE(client.IsLoggedIn());
        // The server's honest package back for the next case.
        ASSERT_FALSE(doctored.empty());
        WriteFile(doctored, original_package);
        WriteFile(sig(doctored), original_signature);
    }
    progress.on_step = nullptr;

    // No trusted key at all: nothing is imported.
    {
        zel_test::CScopedEnv no_keys(zel::sign::kTrustedKeysEnvironment, nullptr);
        recorder.texts.clear();
        EXPECT_EQ(Update(), 0);
        EXPECT_EQ(recorder.texts,
                  std::vector<std::string>{"更新到本地失败!\n" + std::string(kNoPackageKeyText)});
        EXPECT_EQ(Articles(), 29);
    }
    // A server that signs nothing: its packages are refused.
    for (const auto& e : fs::directory_iterator(ServerRoot() / "published/pkg")) {
        fs::remove(e.path());
    }
    server = std::make_unique<CServerProcess>(ServerRoot().string());
    recorder.texts.clear();
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(recorder.texts,
              std::vector<std::string>{"更新到本地失败!\n资料包签名无效:资料包没有签名"});
    EXPECT_EQ(Articles(), 29);
    EXPECT_FALSE(fs::exists(package));

    // The honest package still comes through.
    for (const auto& e : fs::directory_iterator(ServerRoot() / "published/pkg")) {
        fs::remove(e.path());
    }
    StartServer();
    recorder.texts.clear();
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"成功更新了 3 条资料"});
    EXPECT_EQ(Articles(), 32);
}

TEST_F(MaterialUpdate, AnUnreadableStoreIsToldAndNothingIsRequested) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE FS_News", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"访问本地数据出错,更新失败!"});
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(Completions(0), 0);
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
        {{"update", "--server", "127.0.0.1:0"},
         2,
         "zel-store: option --server needs HOST or HOST:PORT, not 127.0.0.1:0\n"},
        {{"update", "--server"}, 2, "zel-store: option --server needs a value\n"},
        {{"update", "--min-speed", "0/60"},
         2,
         "zel-store: option --min-speed needs BYTES/SECONDS, both whole numbers from 1, not "
         "0/60\n"},
        {{"update", "--min-speed", "1024"},
         2,
         "zel-store: option --min-speed needs BYTES/SECONDS, both whole numbers from 1, not "
         "1024\n"},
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

// A call the server fails (its content.db is no database): the client and
// zel-store update keep their message and add the server's reason.
TEST_F(MaterialUpdate, AServerFailureIsToldWithTheServersReason) {
    const fs::path content = ServerRoot() / "content.db";
    zel_test::WriteFile(content, std::string(4096, 'x'));
    fs::last_write_time(content, fs::last_write_time(content) + std::chrono::seconds(2));
    const std::string told = "网络异常,更新操作失败!\n服务器给出的原因:";
    EXPECT_EQ(Update(), 0);
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_TRUE(recorder.texts[0].starts_with(told)) << recorder.texts[0];
    EXPECT_NE(recorder.texts[0].find("not a database"), std::string::npos) << recorder.texts[0];
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(Articles(), 0);

    fs::create_directories(folder.Root() / "tool");
    std::string out;
    EXPECT_EQ(
        RunCommand({BuildBin() + "/zel-store", "--db", (folder.Root() / "tool/zozud.dll").string(),
                    "update", "--server", "127.0.0.1:" + std::to_string(server->Port())},
                   &out),
        1);
    EXPECT_TRUE(out.starts_with("[考试知行匣] " + told)) << out;
    EXPECT_NE(out.find("not a database"), std::string::npos) << out;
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
        // Nothing was merged, and the store this run created is gone again.
        EXPECT_FALSE(fs::exists(db)) << c.what;
        // What arrived stays for the next run, which goes on from there.
        EXPECT_GT(part_bytes(), before) << c.what;
    }
}

// An installation with a stand-in Updater that records its arguments, and a
// release 1.1 signed by the publisher's key, which the installation trusts.
class SoftwareUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.dat", "b.dat", "c.dat"}) {
            WriteFile(Stage() / f, std::string("new ") + f + std::string(200000, 'x'));
        }
        MakeServerRoot(ServerRoot(), Stage(), "1.1");
        key = std::make_unique<CReleaseKey>(folder.Root() / "keys", "publisher");
        key->Trust();
        SignRelease(Release(), *key);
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
    fs::path Release() const { return ServerRoot() / "release"; }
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
    CScopedEnv trusted_keys{"ZEL_TRUSTED_KEYS", nullptr};
    std::unique_ptr<CReleaseKey> key;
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

// An archive whose transfer was cancelled resumes from the part kept, and
// its check still covers the file from its first byte: a kept part changed
// on the disk meanwhile is refused like a doctored download, an intact one
// passes.
TEST_F(SoftwareUpgrade, AResumedArchiveIsHashedFromItsFirstByte) {
    // b large and incompressible, so that its transfer can be cut midway.
    std::string bytes(4 << 20, '\0');
    std::mt19937_64 rng(18);
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    server.reset();
    WriteFile(Stage() / "b.dat", bytes);
    fs::remove_all(ServerRoot());
    MakeServerRoot(ServerRoot(), Stage(), "1.1");
    SignRelease(Release(), *key);
    server = std::make_unique<CServerProcess>(ServerRoot().string());
    const fs::path part = UpdateDir() / ".b.dat.zip.qelpart";
    // Through the proxy a file's bytes drip after its first 64 KiB.
    const CDripProxy drip(server->Port());
    for (const bool doctored : {false, true}) {
        const char* what = doctored ? "kept part changed" : "kept part intact";
        // The first run, through the proxy, is cancelled as soon as bytes of
        // b are here.
        bool in_b = false;
        std::vector<uint64_t> b_reports;
        const auto watch_b = [&] {
            progress.on_step = [&](const std::string& step) {
                in_b = step == DownloadingFileText("b.dat", 2, 3);
            };
            progress.on_transfer = [&](uint64_t received, uint64_t) {
                if (in_b) {
                    b_reports.push_back(received);
                }
            };
        };
        progress.Reset();
        watch_b();
        progress.on_transfer = [&](uint64_t received, uint64_t) {
            if (in_b && received > 0) {
                progress.cancelled = true;
            }
        };
        recorder.texts.clear();
        EXPECT_EQ(UpgradeSoftware(client,
                                  CServerEndpoint{"127.0.0.1", static_cast<uint16_t>(drip.Port())},
                                  Install().string(), 4242, progress),
                  0)
            << what;
        EXPECT_EQ(recorder.texts, std::vector<std::string>{std::string(kUpgradeCancelledText)})
            << what;
        ASSERT_TRUE(fs::exists(part)) << what;
        const uint64_t kept = fs::file_size(part);
        ASSERT_GT(kept, 0u) << what;
        ASSERT_LT(kept, fs::file_size(Release() / "b.dat.zip")) << what;
        if (doctored) {
            std::string held = ReadFile(part);
            held[held.size() / 2] ^= 0x01;
            WriteFile(part, held);
        }

        progress.Reset();
        watch_b();
        recorder.texts.clear();
        if (!doctored) {
            EXPECT_EQ(Upgrade(), 1) << what;
            EXPECT_TRUE(recorder.texts.empty()) << what;
            EXPECT_EQ(ReadFile(UpdateDir() / "b.dat.zip"), ReadFile(Release() / "b.dat.zip"));
            EXPECT_TRUE(UpdaterStarted()) << what;
            // It went on from the kept part: the first report after the
            // start of b's transfer is at the part's end, not at 0.
            ASSERT_GE(b_reports.size(), 2u) << what;
            EXPECT_EQ(b_reports[1], kept) << what;
        } else {
            EXPECT_EQ(Upgrade(), 0) << what;
            EXPECT_EQ(recorder.texts,
                      std::vector<std::string>{"网络异常,升级失败!\n" + std::string(kTamperedText)})
                << what;
            EXPECT_FALSE(UpdaterStarted()) << what;
            EXPECT_FALSE(fs::exists(UpdateDir() / "b.dat.zip")) << what;
            EXPECT_FALSE(fs::exists(UpdateDir() / "c.dat.zip")) << what;
        }
        std::error_code ec;
        fs::remove_all(UpdateDir(), ec);
        fs::remove(Install() / "updater-args", ec);
    }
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
             // Signed by the publisher: the name alone is refused.
             SignRelease(Release(), *key);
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

// Zips one file of that name and content with Info-ZIP's zip.
void MakeZip(const fs::path& out, const fs::path& scratch, const std::string& name,
             const std::string& content) {
    fs::remove_all(scratch);
    WriteFile(scratch / name, content);
    fs::remove(out);
    ASSERT_EQ(RunCommand({"sh", "-c",
                          "cd '" + scratch.string() + "' && zip -q '" + out.string() + "' '" +
                              name + "'"}),
              0);
}

TEST_F(SoftwareUpgrade, AReleaseThePublisherDidNotSignIsRefusedAndNothingIsHandedOver) {
    const std::string manifest = "ZELUpDate.ini";
    const std::string signature = "ZELUpDate.ini.minisig";
    // The release the server hands out after saying that it is newer, as a
    // hostile server would: swapped in once the version check has passed.
    const auto serve_instead = [&](std::function<void()> doctor) {
        progress.on_step = [&, doctor](const std::string& step) {
            if (step == kStepDownloadManifest) {
                doctor();
            }
        };
    };
    // The server hands out the files it published: the doctored manifest
    // and its signature go out under the name of the honest one.
    const auto with_version = [&](const std::string& version) {
        serve_instead([&, version] {
            const fs::path published =
                ServerRoot() / "published" / ("rel/" + Sha256Hex(Release() / manifest) + ".ini");
            ASSERT_TRUE(fs::exists(published));
            SetManifestKey(Release() / manifest, "System", "Version", version);
            SignRelease(Release(), *key);
            for (const std::string& suffix : {std::string(), std::string(".minisig")}) {
                fs::remove(published.string() + suffix);
                fs::copy_file(Release() / (manifest + suffix), published.string() + suffix);
            }
        });
    };
    struct Case {
        const char* what;
        std::function<void()> doctor;
        std::string_view reason;
        // Left in the update folder afterwards: an archive is refused after
        // a manifest that passed, and the next archive is never fetched.
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"archive bytes changed",
         [&] {
             std::string bytes = ReadFile(Release() / "b.dat.zip");
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFile(Release() / "b.dat.zip", bytes);
         },
         kTamperedText,
         {manifest, signature, "a.dat.zip"}},
        {"archive swapped for another valid zip",
         [&] {
             MakeZip(Release() / "a.dat.zip", folder.Root() / "scratch", "a.dat",
                     "#!/bin/sh\necho not the publisher's\n");
         },
         kTamperedText,
         {manifest, signature}},
        {"manifest edited after signing",
         [&] { SetManifestKey(Release() / manifest, "FileInfo", "FileIsRun0", "1"); },
         kBadSignatureText,
         {}},
        {"signature of another file replayed",
         [&] {
             SignWithComment(Release() / "a.dat.zip", *key,
                             "zhixingxia kind=release file=ZELUpDate.ini version=1.1");
             fs::rename(Release() / "a.dat.zip.minisig", Release() / signature);
         },
         kBadSignatureText,
         {}},
        {"the manifest's bytes signed under another file name",
         [&] {
             SignWithComment(Release() / manifest, *key,
                             "zhixingxia kind=release file=ZELUpDate.bak version=1.1");
         },
         kBadSignatureText,
         {}},
        {"the manifest signed for another version",
         [&] {
             SignWithComment(Release() / manifest, *key,
                             "zhixingxia kind=release file=ZELUpDate.ini version=1.2");
         },
         kBadSignatureText,
         {}},
        {"signature by an unknown key",
         [&] { SignRelease(Release(), CReleaseKey(folder.Root() / "keys", "stranger")); },
         kBadSignatureText,
         {}},
        {"trusted comment edited",
         [&] {
             std::string text = ReadFile(Release() / signature);
             const size_t at = text.find("version=1.1");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 11, "version=9.9");
             WriteFile(Release() / signature, text);
         },
         kBadSignatureText,
         {}},
        {"truncated signature",
         [&] { fs::resize_file(Release() / signature, fs::file_size(Release() / signature) / 2); },
         kBadSignatureText,
         {}},
        {"empty signature", [&] { WriteFile(Release() / signature, ""); }, kBadSignatureText, {}},
        {"no signature on the server",
         [&] { fs::remove(Release() / signature); },
         kBadSignatureText,
         {}},
        {"a file without a hash",
         [&] {
             SetManifestKey(Release() / manifest, "System", "FileCount", "4");
             SetManifestKey(Release() / manifest, "FileInfo", "FileName3", "d.dat");
             SetManifestKey(Release() / manifest, "FileInfo", "FileVersion3", "1.1");
             SignRelease(Release(), *key);
         },
         kTamperedText,
         {}},
        {"lower version, signed", [&] { with_version("0.9"); }, kNotNewerText, {}},
        {"equal version, signed", [&] { with_version("1.0"); }, kNotNewerText, {}},
        {"no trusted key at all", [&] { ::unsetenv("ZEL_TRUSTED_KEYS"); }, kNoTrustedKeyText, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string installed = ReadFile(Install() / manifest);
        progress.Reset();
        c.doctor();
        recorder.texts.clear();
        EXPECT_EQ(Upgrade(), 0) << c.what;
        EXPECT_EQ(recorder.texts,
                  std::vector<std::string>{"网络异常,升级失败!\n" + std::string(c.reason)})
            << c.what;
        EXPECT_FALSE(client.IsLoggedIn()) << c.what;
        EXPECT_FALSE(UpdaterStarted()) << c.what;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(UpdateDir())) {
            left.push_back(e.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept) << c.what;
        // The installation is as it was.
        EXPECT_EQ(ReadFile(Install() / manifest), installed) << c.what;
        std::error_code ec;
        fs::remove_all(UpdateDir(), ec);
        fs::remove(Install() / "updater-args", ec);
    }
}

// zel-upgrade runs the same procedure for an installation folder from a
// script: its messages on stderr, its exit status the outcome.
TEST_F(SoftwareUpgrade, ZelUpgradeRunsTheSameProcedureFromAScript) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool check;
        int status;
        const char* message;
        bool updater_started;
    };
    const Case cases[] = {
        {"a newer signed release, checked only", [] {}, true, 0, "有新版本 1.1 可以升级", false},
        {"the installed release is the newest",
         [&] { WriteFile(Install() / "ZELUpDate.ini", "[System]\nVersion=1.1\n"); }, true, 1,
         "当前软件已经是最新版本,不需要升级", false},
        {"an archive changed on the server",
         [&] { WriteFile(Release() / "a.dat.zip", "PK changed"); }, false, 1,
         "网络异常,升级失败!\n升级文件已被篡改", false},
        {"the upgrade", [] {}, false, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        std::vector<std::string> args = {BuildBin() + "/zel-upgrade", "--install",
                                         Install().string(), "--server",
                                         "127.0.0.1:" + std::to_string(server->Port())};
        if (c.check) {
            args.push_back("--check");
        }
        std::string out;
        EXPECT_EQ(RunCommand(args, &out), c.status) << c.what << "\n" << out;
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
        }
        EXPECT_EQ(UpdaterStarted(), c.updater_started) << c.what;
        if (c.updater_started) {
            const std::string updater_args = ReadFile(Install() / "updater-args");
            EXPECT_TRUE(updater_args.starts_with("-u -")) << updater_args;
            EXPECT_EQ(updater_args.size(), 15u) << updater_args;
        }
        if (c.check) {
            EXPECT_TRUE(fs::is_empty(UpdateDir())) << c.what << ": a check leaves nothing";
        }
        std::error_code ec;
        fs::remove_all(UpdateDir(), ec);
        fs::remove(Install() / "updater-args", ec);
    }
}

// The update server named as https://: the reference server serves TLS with a
// certificate of its own, which the client checks (here against the file of
// trusted certificates given to the remote-command library).
TEST_F(SoftwareUpgrade, OverHttpsTheServersCertificateIsChecked) {
    const fs::path cert = folder.Root() / "tls/cert.pem";
    const fs::path private_key = folder.Root() / "tls/key.pem";
    fs::create_directories(cert.parent_path());
    std::string out;
    ASSERT_EQ(RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", private_key.string(),
                          "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"},
                         &out),
              0)
        << out;
    server = std::make_unique<CServerProcess>(
        ServerRoot().string(),
        std::vector<std::string>{"--tls-cert", cert.string(), "--tls-key", private_key.string()});
    const auto endpoint =
        ParseServerEndpoint("https://127.0.0.1:" + std::to_string(server->Port()));
    ASSERT_TRUE(endpoint);

    // A certificate nobody vouches for: no log-in.
    EXPECT_EQ(UpgradeSoftware(client, *endpoint, Install().string(), 4242, progress), 0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,登录服务器失败!"});
    // Plain HTTP to the TLS port gets nowhere either.
    recorder.texts.clear();
    EXPECT_EQ(UpgradeSoftware(client, CServerEndpoint{"127.0.0.1", endpoint->port},
                              Install().string(), 4242, progress),
              0);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"网络异常,登录服务器失败!"});
    EXPECT_FALSE(UpdaterStarted());

    // Trusted: the whole upgrade goes over TLS.
    CQelNetOptions options = QuickOptions();
    options.ca_file = cert.string();
    CQelNetClient trusting(nullptr, nullptr, options);
    recorder.texts.clear();
    EXPECT_EQ(UpgradeSoftware(trusting, *endpoint, Install().string(), 4242, progress), 1);
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_TRUE(UpdaterStarted());
    for (const char* f : {"a.dat.zip", "b.dat.zip", "c.dat.zip"}) {
        EXPECT_EQ(ReadFile(UpdateDir() / f), ReadFile(Release() / f)) << f;
    }
    fs::remove(Install() / "updater-args");
    fs::remove_all(UpdateDir());

    // zel-upgrade takes the same address and the certificates to trust.
    EXPECT_EQ(RunCommand({BuildBin() + "/zel-upgrade", "--install", Install().string(), "--server",
                          "https://127.0.0.1:" + std::to_string(endpoint->port), "--ca-file",
                          cert.string(), "--check"},
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("有新版本 1.1 可以升级"), std::string::npos) << out;
}

TEST(UpdaterArguments, TenDigitsAfterTheDash) {
    EXPECT_EQ(UpdaterArguments(1234), (std::vector<std::string>{"-u", "-0000001234"}));
    EXPECT_EQ(UpdaterArguments(2147483647), (std::vector<std::string>{"-u", "-2147483647"}));
}

}  // namespace
