// zel-update-server as a real process over the sample server root, called
// through the client's own procedure; and zel-release.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "client/store/MaterialStore.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "material/TableRecords.h"
#include "plinth/core/OleDateTime.h"
#include "plinth/sign/Hash.h"
#include "plinth/sign/Password.h"
#include "plinth/sign/Verify.h"
#include "server/update-server/UpdateService.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempFolder.h"
#include "wirely/QelFileTransmitter.h"
#include "wirely/QelProtocol.h"

namespace fs = std::filesystem;
using namespace zel_test;

namespace {

using zel_test::ReadFile;
using zel_test::WriteFile;

// The published name of a file's bytes: "<sub>/<SHA-256><ext>".
std::string ContentName(const std::string& sub, const fs::path& file, const std::string& ext) {
    const auto hash = zel::sign::Sha256OfFile(file.string());
    return hash ? sub + "/" + zel::sign::ToHex(*hash) + ext : std::string("(unreadable)");
}

CQelNetOptions Quick() {
    CQelNetOptions o;
    o.connect_timeout = std::chrono::milliseconds(2000);
    o.command_timeout = std::chrono::milliseconds(20000);
    return o;
}

// One server root and one server for the whole suite.
class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = std::make_unique<zel_test::CTempFolder>("zel-server");
        s_dir = s_temp->Root();
        const fs::path files = s_dir / "files";
        WriteFile(files / "ZELClient", "client program v3.1");
        WriteFile(files / "help.html", "<html>帮助</html>");
        WriteFile(files / "skins/Royale.ssk", "QWidget { }");
        WriteFile(s_dir / "root/secret.zip", "not for clients");
        std::string out;
        int rc = RunCommand(
            {ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", (s_dir / "root").string(),
             "--release", files.string(), "3.1", "--bin", BuildBin()},
            &out);
        ASSERT_EQ(rc, 0) << out;
        fs::create_symlink(s_dir / "root/secret.zip", s_dir / "root/release/link.zip");
        s_server = std::make_unique<CServerProcess>((s_dir / "root").string());
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_temp.reset();
    }
    void SetUp() override {
        std::string error;
        ASSERT_EQ(client.Login(s_server->Url(), 0, CUserInfo{"test-host"}, error), 1) << error;
        session = client.GetSessionHandle();
    }
    void TearDown() override { client.Logout(); }

    static fs::path Root() { return s_dir / "root"; }

    static inline std::unique_ptr<zel_test::CTempFolder> s_temp;
    static inline fs::path s_dir;
    static inline std::unique_ptr<CServerProcess> s_server;
    CQelNetClient client{nullptr, nullptr, Quick()};
    CUseCountObjHandle<CQelNetSession> session;
};

TEST_F(UpdateServer, ManifestIsOfferedOnlyForAnOlderInstallation) {
    struct Case {
        double installed;
        int expected;
    } cases[] = {{0.0, 1}, {3.0, 1}, {3.1, 0}, {4.0, 0}};
    for (const auto& c : cases) {
        DWORD value = 0;
        std::string name;
        int result =
            CallRemote(*session, 1, RequestDownloadIniFileDecl(c.installed, &value, &name));
        EXPECT_EQ(result, c.expected) << c.installed;
        if (c.expected) {
            // The manifest goes out under the name of its content, published.
            const fs::path manifest = Root() / "release/ZELUpDate.ini";
            EXPECT_EQ(name, ContentName("rel", manifest, ".ini"));
            EXPECT_TRUE(ReadFile(Root() / "published" / name) == ReadFile(manifest));
            const fs::path target = s_dir / "got.ini";
            CQelFileTransmitter transmitter(*session);
            ASSERT_EQ(
                transmitter.DownloadFile(value, name, target.string(), 0, 1, nullptr, 0xFFFFFFFF),
                1);
            EXPECT_EQ(ReadFile(target), ReadFile(Root() / "release/ZELUpDate.ini"));
        } else {
            EXPECT_EQ(value, 0u);
            EXPECT_EQ(name, "");
        }
    }
}

// A file's signature goes out under the file's value as NAME.minisig; a file
// without one, or another name under that value, is not found (404).
TEST_F(UpdateServer, SignatureIsHandedOutWithTheFileItSigns) {
    const CTestSigningKey key(s_dir / "keys");
    const fs::path manifest = Root() / "release/ZELUpDate.ini";
    key.SignRelease(manifest, "3.1");
    DWORD value = 0;
    std::string name;
    ASSERT_EQ(CallRemote(*session, 1, RequestDownloadIniFileDecl(3.0, &value, &name)), 1);
    CQelFileTransmitter transmitter(*session);
    const fs::path target = s_dir / "got.minisig";
    ASSERT_EQ(transmitter.DownloadFile(value, name + ".minisig", target.string()), 1);
    EXPECT_EQ(ReadFile(target), ReadFile(manifest.string() + ".minisig"));
    EXPECT_EQ(transmitter.LastHttpStatus(), 200);
    for (const std::string& other :
         {std::string("ZELClient.zip.minisig"), name + ".minisig.minisig", std::string("x")}) {
        EXPECT_EQ(transmitter.DownloadFile(value, other, (s_dir / "other").string()), 0) << other;
        EXPECT_EQ(transmitter.LastHttpStatus(), 404) << other;
    }
    // A release archive has no signature of its own: the manifest's hashes
    // cover it.
    const std::string file = "ZELClient";
    ASSERT_EQ(CallRemote(*session, 1, RequestDownloadUpdateFileDecl(&file, &value, &name)), 1);
    EXPECT_EQ(transmitter.DownloadFile(value, name + ".minisig", (s_dir / "other").string()), 0);
    EXPECT_EQ(transmitter.LastHttpStatus(), 404);
    EXPECT_FALSE(fs::exists(s_dir / "other"));
    fs::remove(manifest.string() + ".minisig");
}

TEST_F(UpdateServer, ReleaseFilesAreServedAndNamesLeavingTheFolderRefused) {
    struct Case {
        const char* file;
        int expected;
    } cases[] = {
        {"ZELClient", 1},
        {"skins/Royale.ssk", 1},
        {"skins\\Royale.ssk", 1},
        {"missing.exe", 0},
        {"", 0},
        {"../secret", 0},
        {"skins/../../secret", 0},
        {"..\\secret", 0},
        {"/etc/passwd", 0},
        {"link", 0},  // a link inside the folder that leads out of it
    };
    for (const auto& c : cases) {
        DWORD value = 0;
        std::string name;
        const std::string file = c.file;
        int result = CallRemote(*session, 1, RequestDownloadUpdateFileDecl(&file, &value, &name));
        EXPECT_EQ(result, c.expected) << c.file;
        if (c.expected) {
            const fs::path target = s_dir / "got.zip";
            CQelFileTransmitter transmitter(*session);
            ASSERT_EQ(transmitter.DownloadFile(value, name, target.string()), 1) << c.file;
            std::string normal = file;
            std::replace(normal.begin(), normal.end(), '\\', '/');
            const fs::path archive = Root() / "release" / (normal + ".zip");
            EXPECT_EQ(name, ContentName("rel", archive, ".zip"));
            EXPECT_TRUE(ReadFile(target) == ReadFile(archive));
        }
    }
}

TEST_F(UpdateServer, NothingNewerAnswersZero) {
    DWORD value = 9;
    std::string name = "x";
    const double after_newest = COleDateTime(2026, 12, 1, 0, 0, 0).m_dt;
    EXPECT_EQ(
        CallRemote(*session, 1,
                   RequestDownloadDataFileDecl(kMaterialUpdateCode, after_newest, &value, &name)),
        0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(name, "");
    // The newest article itself is not newer than its own date.
    const double newest = COleDateTime(2026, 11, 30, 17, 0, 0).m_dt;
    EXPECT_EQ(CallRemote(*session, 1,
                         RequestDownloadDataFileDecl(kMaterialUpdateCode, newest, &value, &name)),
              0);
}

TEST_F(UpdateServer, PackageOfNewerArticlesIsBuiltOnceAndDownloaded) {
    DWORD value = 0;
    std::string name;
    const double since = COleDateTime(2026, 11, 20, 0, 0, 0).m_dt;
    ASSERT_EQ(CallRemote(*session, 1,
                         RequestDownloadDataFileDecl(kMaterialUpdateCode, since, &value, &name)),
              1);
    const fs::path target = s_dir / "package.db";
    CQelFileTransmitter transmitter(*session);
    ASSERT_EQ(transmitter.DownloadFile(value, name, target.string(), 1, 1, nullptr, 0xFFFFFFFF), 1);
    EXPECT_GT(fs::file_size(target), 0u);
    // Asked again, the same cached package is offered.
    DWORD value2 = 0;
    std::string name2;
    ASSERT_EQ(CallRemote(*session, 1,
                         RequestDownloadDataFileDecl(kMaterialUpdateCode, since, &value2, &name2)),
              1);
    EXPECT_EQ(name2, name);
    // Named by its content, and what arrives is byte for byte the published
    // file.
    EXPECT_EQ(name, ContentName("pkg", target, ".pkg"));
    EXPECT_TRUE(ReadFile(Root() / "published" / name) == ReadFile(target));

    // The client's store imports it: the five articles after the date.
    const CScopedEnv data_home("XDG_DATA_HOME", (s_dir / "data").c_str());
    CTableStructMgr::Create(&CreateTableStruct);
    fs::create_directories(s_dir / "store");
    {
        CMaterialStore store((s_dir / "store/zozud.dll").string());
        ASSERT_EQ(store.Connect(), 1);
        int count = -1;
        ASSERT_EQ(store.ImportPackage(target.string(), &count), 1);
        EXPECT_EQ(count, 5);
        DATE newest = 0;
        ASSERT_EQ(store.GetLatestAddDate(&newest), 1);
        EXPECT_EQ(COleDateTime(newest).Format(), "2026-11-30 17:00:00");
    }
    CTableStructMgr::Free();
}

TEST_F(UpdateServer, CompletionIsRecordedInTheServersDatabase) {
    const std::string id = "pc-" + std::to_string(::getpid());
    CallRemote(*session, 1, OnUpdateDataCompleteDecl(&id, kMaterialUpdateCode));
    // The record is written by a thread of the server's own, after the
    // reply: waited for.
    std::vector<std::pair<int, std::string>> rows;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (rows.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sqlite3* db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2((Root() / "server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT Code, LogTime FROM UpdateDataLog WHERE ComputerID = ?1", -1,
                           &st, nullptr);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            rows.emplace_back(sqlite3_column_int(st, 0),
                              reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, 7);
    EXPECT_TRUE(COleDateTime::Parse(rows[0].second).has_value()) << rows[0].second;

    const std::string too_long(1000, 'x');
    EXPECT_THROW(CallRemote(*session, 1, OnUpdateDataCompleteDecl(&too_long, 7)), CQelNetException);
}

// Raw HTTP requests; the server answers each with an error and keeps serving.
struct CHttpAnswer {
    long status = 0;
    std::string body;
};
CHttpAnswer RawRequest(const std::string& url, const std::string& method, const std::string& body,
                       const std::string& session) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!session.empty()) {
        headers = curl_slist_append(headers,
                                    (std::string(wirely::kSessionHeader) + ": " + session).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    CHttpAnswer answer;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t s, size_t n, void* body) -> size_t {
            static_cast<std::string*>(body)->append(data, s * n);
            return s * n;
        });
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    if (curl_easy_perform(easy) == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return answer;
}

TEST_F(UpdateServer, MalformedAndOversizedRequestsGetErrors) {
    const std::string base = s_server->Url();
    const std::string token = session->GetToken();
    const std::string call = base + std::string(wirely::kCallPath);
    struct Case {
        const char* what;
        std::string url;
        std::string method;
        std::string body;
        std::string session;
        long status;
    } cases[] = {
        {"garbage command", call, "POST", "garbage", token, 400},
        {"command without a session", call, "POST", "garbage", "", 401},
        {"command with a made-up session", call, "POST", "garbage", "0123", 401},
        {"oversized command", call, "POST", std::string(wirely::kMaxBodyBytes + 1, 'x'), token,
         413},
        {"garbage log-in", base + std::string(wirely::kLoginPath), "POST", "\x01\x02", "", 400},
        {"file never handed out", base + std::string(wirely::kFilePathPrefix) + "12345?name=x",
         "GET", "", token, 404},
        {"file value out of range",
         base + std::string(wirely::kFilePathPrefix) + "99999999999999999999", "GET", "", token,
         404},
        {"unknown path", base + "/../../etc/passwd", "GET", "", token, 404},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawRequest(c.url, c.method, c.body, c.session).status, c.status) << c.what;
    }
    // Still serving.
    DWORD value = 0;
    std::string name;
    EXPECT_EQ(CallRemote(*session, 1, RequestDownloadIniFileDecl(0.0, &value, &name)), 1);
}

// The name of the package the service offers for a date, built if need be.
std::string PackageFor(CUpdateService& service, double since) {
    CQelCommand command;
    CQelArchive args(1);
    short code = kMaterialUpdateCode;
    DWORD value = 0;
    std::string name;
    args << code << since << &value << &name;
    std::string offered;
    CQelCall call{command, args, CQelArchive(1), CQelArchive(1), [&](const std::string& n) {
                      offered = n;
                      return DWORD{1};
                  }};
    service.RequestDownloadDataFile(call);
    return offered;
}

std::set<std::string> CachedPackages(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "published/pkg")) {
        names.insert("pkg/" + e.path().filename().string());
    }
    return names;
}

TEST(PackageCache, BoundedByCountAndSizeLeastRecentlyUsedGoesFirst) {
    const zel_test::CTempFolder temp("zel-cache");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    const double a = COleDateTime(2026, 10, 1, 0, 0, 0).m_dt;
    const double b = COleDateTime(2026, 11, 1, 0, 0, 0).m_dt;
    const double c = COleDateTime(2026, 11, 20, 0, 0, 0).m_dt;
    {
        CPackageCacheOptions options;
        options.max_count = 2;
        CUpdateService service(dir, options);
        service.Open();
        const std::string pa = PackageFor(service, a);
        const std::string pb = PackageFor(service, b);
        EXPECT_EQ(CachedPackages(dir), (std::set<std::string>{pa, pb}));
        EXPECT_EQ(PackageFor(service, a), pa);  // a is now the more recently used
        const std::string pc = PackageFor(service, c);
        EXPECT_EQ(CachedPackages(dir), (std::set<std::string>{pa, pc}));
    }
    {
        // Room for less than any package: building one removes every
        // other, never the one just built.
        CPackageCacheOptions options;
        options.max_bytes = 1;
        CUpdateService service(dir, options);
        service.Open();
        const std::string pb = PackageFor(service, b);
        EXPECT_EQ(CachedPackages(dir), (std::set<std::string>{pb}));
        const std::string pa = PackageFor(service, a);
        EXPECT_EQ(CachedPackages(dir), (std::set<std::string>{pa}));
    }
}

// The bounds at their limit and one past, over published packages of known
// sizes and times of use: the most recently used stay, the one kept always
// stays, and what no current entry names goes.
TEST(PackageCache, TheBoundsHoldAtTheLimitAndOnePast) {
    struct Case {
        uint64_t max_bytes;
        size_t max_count;
        const char* keep;
        std::set<std::string> kept;  // keys whose packages stay
    };
    const Case cases[] = {
        {300, 3, "pkg-1-all-5", {"pkg-1-all-5", "pkg-2-all-5", "pkg-3-all-5"}},
        {299, 3, "pkg-1-all-5", {"pkg-1-all-5", "pkg-3-all-5"}},
        {300, 2, "pkg-3-all-5", {"pkg-2-all-5", "pkg-3-all-5"}},
        {300, 1, "pkg-1-all-5", {"pkg-1-all-5"}},
        {100, 10, "pkg-2-all-5", {"pkg-2-all-5"}},
        {99, 10, "pkg-2-all-5", {"pkg-2-all-5"}},
    };
    for (const Case& c : cases) {
        const zel_test::CTempFolder temp("zel-bounds");
        CPublishedFolder folder(temp.Root() / "published");
        folder.Open();
        std::map<std::string, std::string> name_of;
        const auto now = fs::file_time_type::clock::now();
        // Three current entries of 100 bytes used one after the other, one
        // of an earlier state of the material, and a package nobody names.
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "pkg/" + std::string(63, '0') + std::to_string(i) + ".pkg";
            WriteFile(temp.Root() / "published" / name, std::string(100, 'p'));
            WriteFile(temp.Root() / "published" / (name + ".minisig"), "signature");
            const std::string key = "pkg-" + std::to_string(i) + "-all-" + (i == 4 ? "4" : "5");
            if (i <= 4) {
                folder.WriteIndex(key, name);
                fs::last_write_time(temp.Root() / "published/index" / key,
                                    now - std::chrono::seconds(100 - i * 10));
            }
            name_of[key] = name;
        }
        folder.TrimPackages("-5", c.keep, c.max_bytes, c.max_count);
        std::set<std::string> kept;
        for (const auto& [key, name] : name_of) {
            const bool entry = folder.ReadIndex(key).has_value();
            const bool file = fs::exists(temp.Root() / "published" / name);
            EXPECT_EQ(entry, file) << key;
            EXPECT_EQ(file, fs::exists(temp.Root() / "published" / (name + ".minisig"))) << key;
            if (file) {
                kept.insert(key);
            }
        }
        EXPECT_EQ(kept, c.kept) << c.max_bytes << " bytes, " << c.max_count << " packages";
    }
}

// Given a key, the service signs each package it builds, and one it finds
// cached unsigned; a package leaves the cache with its signature.
TEST(PackageCache, PackagesAreSignedAndLeaveWithTheirSignature) {
    std::string tmpl = (fs::temp_directory_path() / "zel-cache-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    const CTestSigningKey key(dir / "keys");
    zel::sign::CSecretKey secret;
    ASSERT_TRUE(zel::sign::OpenSecretKeyFile(key.SecretKeyPath(), secret));
    const zel::sign::CTrustedKeys trusted = zel::sign::CTrustedKeys::ForProgram("");
    const double a = COleDateTime(2026, 10, 1, 0, 0, 0).m_dt;
    const double b = COleDateTime(2026, 11, 1, 0, 0, 0).m_dt;
    std::string pa;
    {
        CUpdateService unsigned_service(dir);
        unsigned_service.Open();
        pa = PackageFor(unsigned_service, a);
        EXPECT_FALSE(fs::exists(dir / "published" / (pa + ".minisig")));
    }
    CPackageCacheOptions options;
    options.max_count = 1;
    CUpdateService service(dir, options);
    service.Open();
    service.SetSigningKey(secret);
    for (double since : {a, b}) {
        const std::string name = PackageFor(service, since);
        const std::string package = (dir / "published" / name).string();
        zel::sign::CVerified verified;
        const auto status = zel::sign::VerifySignedFile(package, package + ".minisig", trusted,
                                                        zel::sign::kKindPackage, name, &verified);
        EXPECT_TRUE(status) << status.message;
        EXPECT_EQ(verified.comment.Get("since"), COleDateTime(since).Format());
    }
    // Only the last package and its signature are left.
    const std::string pb = PackageFor(service, b);
    EXPECT_EQ(CachedPackages(dir), (std::set<std::string>{pb, pb + ".minisig"}));
    fs::remove_all(dir);
}

// Instances on one root share what is published: a package built by one is
// served by another without a build, also when both build it at once.
TEST(PublishedFiles, AnotherInstanceServesWhatOneBuiltWithoutBuilding) {
    const zel_test::CTempFolder temp("zel-published");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    const double a = COleDateTime(2026, 10, 1, 0, 0, 0).m_dt;
    const double b = COleDateTime(2026, 11, 1, 0, 0, 0).m_dt;
    CUpdateService first(dir);
    first.Open();
    const std::string pa = PackageFor(first, a);
    EXPECT_EQ(first.BuildCount(), 1u);
    EXPECT_EQ(pa, ContentName("pkg", dir / "published" / pa, ".pkg"));

    CUpdateService second(dir);
    second.Open();
    EXPECT_EQ(PackageFor(second, a), pa);
    EXPECT_EQ(second.BuildCount(), 0u);

    // Both build another date at the same time: each hands out a whole
    // published package, and the index names one that is there.
    std::string by_first;
    std::string by_second;
    std::thread racer([&] { by_first = PackageFor(first, b); });
    by_second = PackageFor(second, b);
    racer.join();
    for (const std::string& name : {by_first, by_second}) {
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name, ContentName("pkg", dir / "published" / name, ".pkg"));
    }
    CUpdateService third(dir);
    third.Open();
    const std::string named = PackageFor(third, b);
    EXPECT_TRUE(named == by_first || named == by_second) << named;
    EXPECT_EQ(third.BuildCount(), 0u);
    // Nothing is left being written.
    for (const auto& work : fs::directory_iterator(dir / "published/.work")) {
        EXPECT_TRUE(fs::is_empty(work.path())) << work.path();
    }
}

TEST(PublishedFiles, OnlyPublishedNamesResolveAndNothingOutsideTheFolder) {
    const zel_test::CTempFolder temp("zel-published");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    CUpdateService service(dir);
    service.Open();
    const std::string package = PackageFor(service, 0.0);
    const std::string hex = package.substr(4, 64);
    const std::string missing(64, 'a');
    // A sibling folder whose name begins like the published one, a link
    // inside it, and files that are not published ones.
    WriteFile(dir / "published-other/pkg" / (hex + ".pkg"), "not published");
    WriteFile(dir / "secret.pkg", "not published");
    fs::create_symlink(dir / "secret.pkg", dir / "published/pkg" / (missing + ".pkg"));
    WriteFile(dir / "published/rel" / (hex + ".pkg"), "misplaced");
    struct Case {
        std::string name;
        bool found;
    };
    const Case cases[] = {
        {package, true},
        {"pkg/" + missing + ".pkg", false},               // a link to a file outside
        {"pkg/" + std::string(64, 'b') + ".pkg", false},  // not published
        {"pkg/" + missing + ".pkg.minisig", false},
        {"../published-other/pkg/" + hex + ".pkg", false},
        {"pkg/../../published-other/pkg/" + hex + ".pkg", false},
        {"pkg/../pkg/" + hex + ".pkg", false},
        {(dir / "published" / package).string(), false},  // an absolute path
        {"/" + package, false},
        {"./" + package, false},
        {package + "/", false},
        {"rel/" + hex + ".pkg", false},  // a package's name in the release folder
        {"pkg/" + hex + ".zip", false},
        {"PKG/" + hex + ".pkg", false},
        {"pkg/" + hex.substr(0, 63) + "A.pkg", false},
        {"pkg/" + hex.substr(1) + ".pkg", false},
        {"index/x", false},
        {".lock", false},
        {"", false},
        {"ZELUpDate.ini", false},
    };
    for (const Case& c : cases) {
        const fs::path found = service.ResolveOffered(c.name);
        if (c.found) {
            EXPECT_EQ(found, dir / "published" / c.name);
        } else {
            EXPECT_TRUE(found.empty()) << c.name << " -> " << found;
        }
    }
}

// A name once published is never written again, and publishing leaves
// nothing in the work folder.
TEST(PublishedFiles, APublishedNameIsNeverRewritten) {
    const zel_test::CTempFolder temp("zel-published");
    WriteFile(temp.Root() / "source.zip", "archive bytes");
    CPublishedFolder folder(temp.Root() / "published");
    folder.Open();
    const std::string name = folder.PublishCopy(temp.Root() / "source.zip", "rel", ".zip");
    EXPECT_EQ(name, ContentName("rel", temp.Root() / "source.zip", ".zip"));
    EXPECT_EQ(ReadFile(temp.Root() / "published" / name), "archive bytes");
    // Whatever stands under the name stays, even other bytes.
    fs::remove(temp.Root() / "published" / name);
    WriteFile(temp.Root() / "published" / name, "first");
    EXPECT_EQ(folder.PublishCopy(temp.Root() / "source.zip", "rel", ".zip"), name);
    EXPECT_EQ(ReadFile(temp.Root() / "published" / name), "first");
    for (const auto& work : fs::directory_iterator(temp.Root() / "published/.work")) {
        EXPECT_TRUE(fs::is_empty(work.path())) << work.path();
    }
    // A source that cannot be read publishes nothing.
    EXPECT_THROW(folder.PublishCopy(temp.Root() / "missing.zip", "rel", ".zip"),
                 std::runtime_error);
}

// The release is published when the service starts, and again when it
// changes; a release file already published is kept (clients in the middle of
// an upgrade still fetch it).
TEST(PublishedFiles, TheReleaseIsPublishedAtStartAndWhenItChanges) {
    const zel_test::CTempFolder temp("zel-published");
    const fs::path dir = temp.Root();
    const fs::path files = dir / "files";
    WriteFile(files / "ZELClient", "client program v3.1");
    WriteFile(files / "skins/Royale.ssk", "QWidget { }");
    ASSERT_EQ(
        RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", (dir / "root").string(),
                    "--release", files.string(), "3.1", "--bin", BuildBin()}),
        0);
    const fs::path root = dir / "root";
    const fs::path manifest = root / "release/ZELUpDate.ini";
    CUpdateService service(root);
    service.Open();
    const std::string first = ContentName("rel", manifest, ".ini");
    EXPECT_TRUE(fs::is_regular_file(root / "published" / first));
    for (const char* archive : {"ZELClient.zip", "skins/Royale.ssk.zip"}) {
        const std::string name = ContentName("rel", root / "release" / archive, ".zip");
        EXPECT_TRUE(fs::is_regular_file(root / "published" / name)) << archive;
    }
    EXPECT_EQ(service.PublishRelease(), first);

    // A new release over the old one.
    WriteFile(files / "ZELClient", "client program v3.2");
    ASSERT_EQ(RunCommand({BuildBin() + "/zel-release", "--files", files.string(), "--version",
                          "3.2", "--out", (root / "release").string()}),
              0);
    const std::string second = service.PublishRelease();
    EXPECT_EQ(second, ContentName("rel", manifest, ".ini"));
    EXPECT_NE(second, first);
    EXPECT_TRUE(ReadFile(root / "published" / second) == ReadFile(manifest));
    EXPECT_TRUE(fs::is_regular_file(root / "published" / first));
    const std::string client = ContentName("rel", root / "release/ZELClient.zip", ".zip");
    EXPECT_TRUE(fs::is_regular_file(root / "published" / client));
    // A published file is never written again: read-only to the server's
    // own tools, and its bytes are those of its name.
    for (const auto& e : fs::directory_iterator(root / "published/rel")) {
        const std::string name = "rel/" + e.path().filename().string();
        EXPECT_EQ(name, ContentName("rel", e.path(), e.path().extension().string()));
    }
}

// Two server processes on one root with one token secret: a session of one
// is served by the other, and the package one built is the other's too.
TEST(UpdateServerProcess, InstancesSharingASecretAndARootServeOneAnothersSessions) {
    const zel_test::CTempFolder temp("zel-instances");
    const fs::path root = temp.Root() / "root";
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string()}), 0);
    const fs::path secret = temp.Root() / "token-secret";
    WriteFile(secret, std::string(64, 'k'));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::vector<std::string> shared = {"--no-site", "--token-secret", secret.string()};
    CServerProcess first(root.string(), shared);
    CServerProcess second(root.string(), shared);

    CQelNetClient client(nullptr, nullptr, Quick());
    std::string error;
    ASSERT_EQ(client.Login(first.Url(), 0, CUserInfo{"desk"}, error), 1) << error;
    DWORD value = 0;
    std::string name;
    ASSERT_EQ(CallRemote(*client.GetSessionHandle(), 1,
                         RequestDownloadDataFileDecl(kMaterialUpdateCode, 0.0, &value, &name)),
              1);
    // The second process answers the same call for the session with the
    // same published package, and serves it under the value the first gave.
    const std::string token = client.GetSessionHandle()->GetToken();
    CQelArchive args(1);
    short code = kMaterialUpdateCode;
    double since = 0.0;
    DWORD no_value = 0;
    std::string no_name;
    args << code << since << &no_value << &no_name;
    const CHttpAnswer call = RawRequest(
        second.Url() + std::string(wirely::kCallPath), "POST",
        wirely::EncodeCallRequest(CQelCommand(1, std::string(SERVICE_NAME),
                                              "RequestDownloadDataFile_Callee", args, 1, 0, 0)),
        token);
    ASSERT_EQ(call.status, 200);
    wirely::CCallReply reply = wirely::ParseCallReply(call.body);
    ASSERT_EQ(reply.status, 0) << reply.error;
    DWORD second_value = 0;
    std::string second_name;
    reply.args >> &second_value >> &second_name;
    EXPECT_EQ(second_name, name);
    EXPECT_EQ(second_value, value);
    const CHttpAnswer file = RawRequest(second.Url() + std::string(wirely::kFilePathPrefix) +
                                            std::to_string(value) + "?name=" + name,
                                        "GET", "", token);
    EXPECT_EQ(file.status, 200);
    EXPECT_TRUE(file.body == ReadFile(root / "published" / name));
    EXPECT_EQ(ContentName("pkg", root / "published" / name, ".pkg"), name);
    // A process with a secret of its own knows neither the session nor the
    // file.
    CServerProcess stranger(root.string(), {"--no-site"});
    EXPECT_EQ(RawRequest(stranger.Url() + std::string(wirely::kFilePathPrefix) +
                             std::to_string(value) + "?name=" + name,
                         "GET", "", token)
                  .status,
              401);
}

TEST(UpdateServerProcess, StopsCleanlyOnSigterm) {
    const zel_test::CTempFolder temp("zel-server");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    CServerProcess server(dir.string());
    {
        // A logged-in client with an open connection does not hold the server up.
        CQelNetClient client(nullptr, nullptr, Quick());
        std::string error;
        ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
        EXPECT_EQ(server.Terminate(), 0);
    }
}

TEST(UpdateServerProcess, WhatKilledBuildsLeftIsRemovedAtStart) {
    const zel_test::CTempFolder temp("zel-server");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", dir.string()}), 0);
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    std::string me = host;
    std::replace(me.begin(), me.end(), '-', '_');
    // The work folders of processes: removed only when the process is gone
    // and was of this machine.
    struct Case {
        std::string folder;
        bool removed;
    };
    const Case cases[] = {
        {me + "-4194305", true},           // past the largest process id: gone
        {me + "-1", false},                // init: alive
        {"other_machine-4194305", false},  // another machine's, not ours to judge
    };
    for (const Case& c : cases) {
        WriteFile(dir / "published/.work" / c.folder / "w1-2.pkg", std::string(1000, 'x'));
    }
    WriteFile(dir / "published/notes.txt", "nothing of the server's");
    {
        CServerProcess server(dir.string());
        for (const Case& c : cases) {
            EXPECT_EQ(fs::exists(dir / "published/.work" / c.folder), !c.removed) << c.folder;
        }
        EXPECT_TRUE(fs::exists(dir / "published/notes.txt"));
    }
}

// The failure log lets a burst through, then a line a second; the lines held
// back are counted and told with the next one that goes out.
TEST(FailureLog, AFloodIsHeldBackAndCounted) {
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::string> lines;
    CFailureLog log(
        1, 3, [&](const std::string& line) { lines.push_back(line); }, [&] { return now; });
    for (int i = 1; i <= 5; ++i) {
        log.Write("failure " + std::to_string(i));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"failure 1", "failure 2", "failure 3"}));
    EXPECT_EQ(log.HeldBack(), 2u);
    now += std::chrono::seconds(1);
    log.Write("failure 6\nforged line");
    log.Write("failure 7");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "failure 6 forged line (2 more failures not logged before this one)");
    EXPECT_EQ(log.HeldBack(), 1u);
    // A long quiet time fills the burst again, never beyond it.
    now += std::chrono::hours(1);
    for (int i = 0; i < 4; ++i) {
        log.Write("later");
    }
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "later (1 more failure not logged before this one)");
    EXPECT_EQ(log.HeldBack(), 1u);
}

// Rows that cannot go into a package are named in the server's log, at the
// start and when content.db changes, and left out; the rest is served.
TEST(UpdateServerProcess, BadRowsAreNamedInTheLogAndLeftOutOfThePackages) {
    const zel_test::CTempFolder temp("zel-bad-rows");
    const fs::path root = temp.Root() / "root";
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string()}), 0);
    const fs::path content = root / "content.db";
    // A title at the limit goes out; one character past it does not.
    const std::string title_100 = "'" + std::string(100, 'T') + "'";
    const std::string title_101 = "'" + std::string(101, 'T') + "'";
    ASSERT_EQ(ExecSql(content,
                      "INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
                      "VALUES('title-at-limit', '0101', '2026-11-25 08:00:00', " +
                          title_100 +
                          ", 'x'),"
                          "('title-too-long', '0101', '2026-11-25 09:00:00', " +
                          title_101 + ", 'x')"),
              "");
    const fs::path log = temp.Root() / "server.log";
    CServerProcess server(root.string(), {"--no-site"}, log.string());
    const auto fetch = [&](double since) {
        CQelNetClient client(nullptr, nullptr, Quick());
        std::string error;
        EXPECT_EQ(client.Login(server.Url(), 0, CUserInfo{"desk"}, error), 1) << error;
        DWORD value = 0;
        std::string name;
        const int offered =
            CallRemote(*client.GetSessionHandle(), 1,
                       RequestDownloadDataFileDecl(kMaterialUpdateCode, since, &value, &name));
        EXPECT_EQ(offered, 1);
        // What the package holds, as the client's store imports it.
        const fs::path package = temp.Root() / "package.pkg";
        CQelFileTransmitter transmitter(*client.GetSessionHandle());
        EXPECT_EQ(
            transmitter.DownloadFile(value, name, package.string(), 1, 1, nullptr, 0xFFFFFFFF), 1);
        client.Logout();
        const fs::path store_file = temp.Root() / "store" / "zozud.dll";
        fs::remove_all(store_file.parent_path());
        fs::create_directories(store_file.parent_path());
        std::set<std::string> ids;
        CMaterialStore store(store_file.string());
        EXPECT_EQ(store.Connect(), 1);
        int count = 0;
        EXPECT_EQ(store.ImportPackage(package.string(), &count), 1);
        store.Disconnect();
        sqlite3* db = nullptr;
        sqlite3_open_v2(store_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT NewsID FROM FS_News", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return ids;
    };
    const CScopedEnv data_home("XDG_DATA_HOME", (temp.Root() / "data").c_str());
    CTableStructMgr::Create(&CreateTableStruct);
    const double since = COleDateTime(2026, 11, 20, 0, 0, 0).m_dt;
    std::set<std::string> ids = fetch(since);
    EXPECT_TRUE(ids.count("title-at-limit")) << "the rest is served";
    EXPECT_FALSE(ids.count("title-too-long"));
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("NewsID \"title-too-long\" has a title of 101 characters"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("title-at-limit"), std::string::npos) << text;

    // The content changes under the running server: an unreadable date and
    // a NewsID given twice (the later row goes) are named, and the row once
    // too long, now shortened, is served.
    ASSERT_EQ(ExecSql(content,
                      "UPDATE FS_News SET Title = 'short' WHERE NewsID = 'title-too-long';"
                      "INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
                      "VALUES('slash-date', '0101', '2026/11/26 10:00', 'a', 'x'),"
                      "('title-at-limit', '0101', '2026-11-27 10:00:00', 'again', 'x')"),
              "");
    // The file's time of last change tells the server; a change within the
    // file system's clock step is made visible.
    fs::last_write_time(content, fs::last_write_time(content) + std::chrono::seconds(2));
    ids = fetch(since);
    EXPECT_TRUE(ids.count("title-too-long"));
    EXPECT_TRUE(ids.count("title-at-limit"));
    EXPECT_FALSE(ids.count("slash-date"));
    text = ReadFile(log);
    EXPECT_NE(text.find("NewsID \"slash-date\" has the AddDate \"2026/11/26 10:00\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NewsID \"title-at-limit\" is given to an earlier row too"),
              std::string::npos)
        << text;
    CTableStructMgr::Free();
}

// A content.db that is no database: the call fails with the reason, in the
// reply and in the server's log.
TEST(UpdateServerProcess, AFailedCallIsLoggedWithItsReason) {
    const zel_test::CTempFolder temp("zel-failed-call");
    const fs::path root = temp.Root() / "root";
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string()}), 0);
    WriteFile(root / "content.db", std::string(4096, 'x'));
    const fs::path log = temp.Root() / "server.log";
    CServerProcess server(root.string(), {"--no-site"}, log.string());
    CQelNetClient client(nullptr, nullptr, Quick());
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{"desk"}, error), 1) << error;
    DWORD value = 0;
    std::string name;
    try {
        CallRemote(*client.GetSessionHandle(), 1,
                   RequestDownloadDataFileDecl(kMaterialUpdateCode, 0.0, &value, &name));
        ADD_FAILURE() << "the call succeeded";
    } catch (const CQelNetException& e) {
        EXPECT_EQ(e.GetCode(), QEL_ERR_SERVER);
        EXPECT_NE(e.What().find("not a database"), std::string::npos) << e.What();
    }
    client.Logout();
    EXPECT_EQ(server.Terminate(), 0);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("RequestDownloadDataFile failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("not a database"), std::string::npos) << text;
}

TEST(UpdateServerProcess, BadCommandLinesAreRefused) {
    const std::string exe = BuildBin() + "/zel-update-server";
    // A wrong command line: exit status 2, the reason, then the usage; a
    // root that cannot be used: 1, without the usage. (The grammar's cases
    // are in the tools' table of wrong command lines.)
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{}, 2, "option --root is required"},
        {{"--root", "/tmp", "--port", "70000"}, 2, "option --port needs 0..65535, not 70000"},
        {{"--root", "/no/such/folder", "--port", "0"}, 1, "is not a folder"},
        {{"--root", "/tmp", "--records", "mysql://db/zel"}, 2, "postgresql://"},
        {{"--root", "/tmp", "--records"}, 2, "option --records needs a value"},
        {{"--root", "/tmp", "--records-queue", "0"}, 2, "--records-queue needs 1..100000000"},
        {{"--root", "/tmp", "--session-life", "59"}, 2, "--session-life needs 60..604800"},
        {{"--root", "/tmp", "--token-secret"}, 2, "option --token-secret needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(RunCommand(argv, &out), c.status) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("usage: zel-update-server") != std::string::npos, c.status == 2) << out;
        EXPECT_FALSE(out.starts_with("listening on") ||
                     out.find("\nlistening on") != std::string::npos)
            << out;
    }
    // --help is not a wrong line.
    std::string help;
    EXPECT_EQ(RunCommand({exe, "--help"}, &help), 0);
    EXPECT_TRUE(help.starts_with("usage: zel-update-server")) << help;

    // A token secret that could not be shared safely stops the server
    // before it listens, with the reason.
    const zel_test::CTempFolder temp("zel-secret");
    const fs::path secret = temp.Root() / "secret";
    WriteFile(secret, std::string(31, 'k'));
    ::chmod(secret.c_str(), 0600);
    std::string out;
    EXPECT_EQ(RunCommand({"sh", "-c",
                          exe + " --root " + temp.Path() + " --port 0 --no-site --token-secret " +
                              secret.string() + " 2>&1"},
                         &out),
              1);
    EXPECT_NE(out.find("31 bytes"), std::string::npos) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
}

// An IPv6 address is told in brackets, so that its port can be read.
TEST(UpdateServerProcess, AnIpv6AddressIsPrintedInBrackets) {
    const zel_test::CTempFolder temp("zel-ipv6");
    int out = -1;
    const pid_t pid = SpawnReading({BuildBin() + "/zel-update-server", "--root", temp.Path(),
                                    "--bind", "::1", "--port", "0", "--no-site"},
                                   false, out);
    ASSERT_GT(pid, 0);
    std::string first;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') {
        first.push_back(c);
    }
    ::close(out);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(first.starts_with("listening on [::1]:")) << first;
    EXPECT_GT(std::atoi(first.c_str() + first.rfind(':') + 1), 0) << first;
}

TEST(Release, ManifestListsEveryFileAndEachZipHoldsIt) {
    const zel_test::CTempFolder temp("zel-release");
    const fs::path dir = temp.Root();
    WriteFile(dir / "files/ZELClient", "program");
    WriteFile(dir / "files/data/题库.db", "题库内容");
    WriteFile(dir / "files/setup.sh", "#!/bin/sh\n");
    const std::string exe = BuildBin() + "/zel-release";
    std::string out;
    ASSERT_EQ(RunCommand({exe, "--files", (dir / "files").string(), "--version", "3.25", "--out",
                          (dir / "release").string(), "--run", "setup.sh"},
                         &out),
              0)
        << out;
    const std::string ini = ReadFile(dir / "release/ZELUpDate.ini");
    for (const char* line : {"[System]", "Version=3.25", "FileCount=3", "[FileInfo]",
                             "FileName0=ZELClient", "FileVersion0=3.25", "FileIsRun0=0",
                             "FileName1=data/题库.db", "FileName2=setup.sh", "FileIsRun2=1"}) {
        EXPECT_NE(ini.find(std::string(line) + "\r\n"), std::string::npos) << line;
    }
    // Info-ZIP's unzip reads each archive back.
    std::string content;
    ASSERT_EQ(
        RunCommand({"unzip", "-p", (dir / "release/data/题库.db.zip").string(), "data/题库.db"},
                   &content),
        0);
    EXPECT_EQ(content, "题库内容");

    // A version that is not a number is a wrong command line and writes nothing.
    EXPECT_EQ(RunCommand({exe, "--files", (dir / "files").string(), "--version", "new", "--out",
                          (dir / "other").string()}),
              2);
    EXPECT_FALSE(fs::exists(dir / "other/ZELUpDate.ini"));
}

}  // namespace
