// zel-store --db PATH, run as a real process: the file it is pointed at is
// never replaced, moved or created by a command that only reads, a file that
// is not a store is refused and left as it was, and a lock or a permission is
// named as such.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "../store/OtherProcess.h"
#include "client/store/MaterialStore.h"
#include "resources/SiteHosts.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using zel_test::ReadFile;
using zel_test::WriteFile;

// Collects the bare names at the top level of the folder, without recursing, so two listings are
// equal only if nothing was created, removed or renamed there. The tests use this to show that a
// refused command left no journal, copy or new store beside its target.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The helper returns an empty string when the SQL ran. ASSERT_EQ in a void helper only returns
// from the helper, so a failed statement is reported but the calling test goes on.
void Sql(const std::string& path, const char* sql) {
    ASSERT_EQ(zel_test::ExecSql(path, sql), "");
}

// out holds what RunShell captured from stdout. err is read back from the file that stderr was
// sent to.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// These commands only read. The tests run each one against missing, foreign, damaged, locked and
// unreadable files to show that none of them creates or changes a file. "list c1" and "show n1"
// name the category and article that MakePackage writes.
const char* const kReadCommands[] = {"categories",  "list c1", "search x", "show n1",
                                     "latest-date", "history", "favorites"};

class ZelStoreDb : public ::testing::Test {
protected:
    // The temporary folder is made first because the keys, stores and packages all live in it.
    // CTableStructMgr::Create runs here and Free runs in TearDown, so every CMaterialStore that
    // MakeStore builds falls between the two.
    void SetUp() override {
        m_temp.emplace("zel-tool-db");
        dir = m_temp->Root().string();
        // Reachable by the unprivileged user some cases run as.
        ::chmod(dir.c_str(), 0755);
        const char* build_bin = std::getenv("BUILD_BIN");
        // A fatal failure in SetUp skips the test body, so a missing BUILD_BIN stops the test
        // before any command is built from an empty path.
        ASSERT_NE(build_bin, nullptr);
        bin = build_bin;
        // Packages are signed with a test key that the tool trusts.
        key.emplace(dir + "/keys");
        CTableStructMgr::Create(&CreateTableStruct);
    }
    // Frees in the reverse order of SetUp. Resetting m_temp removes the folder along with every
    // store, package and copied tool inside it.
    void TearDown() override {
        CTableStructMgr::Free();
        m_temp.reset();
    }
    // Runs zel-store with the arguments; as_nobody runs it as the user nobody
    // when the test runs as root.
    Result Run(const std::string& args, bool as_nobody = false, const std::string& env = {}) {
        // Starts from an environment without ZEL_PORTAL_HOST, so the portal host comes only from
        // the profile or from env. Any env text is pasted in front of the tool and must end with a
        // space, as in "NAME=value ".
        std::string cmd = "env -u ZEL_PORTAL_HOST " + env;
        std::string tool = bin + "/zel-store";
        // Only root can switch user. For any other user as_nobody changes nothing, and the tool
        // runs as the test's own user.
        if (as_nobody && geteuid() == 0) {
            cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
            // A copy the user nobody can reach, wherever the build lies.
            tool = dir + "/.zel-store";
            // With skip_existing the tool is copied once per test folder, and later runs reuse
            // that copy. It sits in dir, which SetUp made 0755.
            fs::copy_file(bin + "/zel-store", tool, fs::copy_options::skip_existing);
        }
        // stderr goes to a file in dir, which is read and then removed below. This way a Listing
        // taken before the run and one taken after it see the same names.
        cmd += tool + " " + args + " 2>" + dir + "/.err";
        Result result{-1, {}, {}};
        result.status = zel_test::RunShell(cmd, &result.out);
        result.err = ReadFile(dir + "/.err");
        fs::remove(dir + "/.err");
        return result;
    }
    // A material package of one category and one article, made by zel-pack.
    std::string MakePackage(const std::string& article = "x") {
        // The content database is removed once it has been packed, so only package.bin stays in
        // dir.
        const std::string content = dir + "/content.db";
        // article is pasted into a single-quoted SQL literal, so it must not contain a single
        // quote. The HTML used by the host test holds only double quotes.
        const std::string sql =
            std::string(zel_test::kContentTablesSql) +
            "INSERT INTO FS_NewsClass VALUES ('c1','申论','0',0);"
            "INSERT INTO FS_News VALUES (1,'n1','c1','2025-01-02 03:04:05','标题','" +
            article + "');";
        Sql(content, sql.c_str());
        const std::string package = dir + "/package.bin";
        // The --since date lies before the article's 2025-01-02 date, so the article goes into the
        // package. The package is signed with the test key, so import takes it without --unsigned.
        const std::string cmd = bin + "/zel-pack --content " + content +
                                " --since '2024-12-31 00:00:00' --out " + package + " --sign-key " +
                                key->SecretKeyPath() + " >/dev/null";
        // EXPECT rather than ASSERT, so the path is still returned when zel-pack fails.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        fs::remove(content);
        return package;
    }
    // A store with one article, made as the client makes its own.
    std::string MakeStore(const std::string& name) {
        const std::string path = dir + "/" + name;
        // The store object is destroyed at the end of this function, so its connection is closed
        // before any tool process opens the file.
        CMaterialStore store(path);
        EXPECT_EQ(store.Connect(), 1);
        return path;
    }
    std::optional<zel_test::CTempFolder> m_temp;
    std::string dir, bin;
    std::optional<zel_test::CTestSigningKey> key;
};

// For each kind of non-store file, every reading command and an import must exit 1, print nothing
// on stdout, name the file, and leave both its bytes and the folder listing exactly as they were.
TEST_F(ZelStoreDb, FileThatIsNoStoreIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"a system file",
         [](const std::string& p) {
             std::ofstream(p) << "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/:/bin/sh\n";
         }},
        {"an empty file", [](const std::string& p) { std::ofstream{p}; }},
        {"a database of another program",
         [](const std::string& p) {
             Sql(p, "CREATE TABLE FS_News (a); INSERT INTO FS_News VALUES (1);");
         }},
        {"a damaged store",
         [this](const std::string& p) {
             // A real store is copied to p and the original is removed, so only the target sits in
             // dir. The file is opened with in|out so it is not truncated. Then only its first 23
             // bytes are overwritten, which replaces SQLite's header string and keeps the rest.
             fs::copy_file(MakeStore("whole.db"), p);
             fs::remove(dir + "/whole.db");
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.write("garbage, not the header", 23);
         }},
    };
    // Made once, before the loop, so package.bin is already part of each case's listing snapshot.
    const std::string package = MakePackage();
    for (const Case& c : cases) {
        const std::string target = dir + "/target";
        c.make(target);
        // Both snapshots are taken after make, so they hold the case's own file as it was made.
        const std::string before = ReadFile(target);
        const auto listing = Listing(dir);
        std::vector<std::string> commands(std::begin(kReadCommands), std::end(kReadCommands));
        // import is run last, after all seven reading commands.
        commands.push_back("import " + package);
        for (const std::string& command : commands) {
            SCOPED_TRACE(std::string(c.what) + ": " + command);
            Result r = Run("--db " + target + " " + command);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(target + " is not a material store"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("it was left as it is"), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(target), before);
            EXPECT_EQ(Listing(dir), listing);
        }
        // Removed so the next case starts with no file. copy_file would throw on an existing
        // target, and Sql would open the previous case's content.
        fs::remove(target);
    }
}

// A missing store must make each reading command fail, and only a successful import may create the
// store.
TEST_F(ZelStoreDb, OnlyImportCreatesAStoreAndNeverItsFolder) {
    const std::string package = MakePackage();
    const std::string missing = dir + "/missing.db";
    for (const char* command : kReadCommands) {
        SCOPED_TRACE(command);
        Result r = Run("--db " + missing + " " + command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("no store at " + missing), std::string::npos) << r.err;
        // Checked after each command, so the test shows which command created the file.
        EXPECT_FALSE(fs::exists(missing));
    }
    // A folder that does not exist is not created, by any command.
    const std::string nowhere = dir + "/no/such/folder/store.db";
    // A reading command and an import alike must refuse a folder chain that is not there.
    for (const std::string& command : {std::string("categories"), "import " + package}) {
        SCOPED_TRACE(command);
        Result r = Run("--db " + nowhere + " " + command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("does not exist; it is not created"), std::string::npos) << r.err;
        // Checks the top of the chain, so no part of dir/no/such/folder was made.
        EXPECT_FALSE(fs::exists(dir + "/no"));
    }
    // An import whose package cannot be read creates nothing either.
    EXPECT_EQ(Run("--db " + missing + " import " + dir + "/no-package").status, 1);
    EXPECT_FALSE(fs::exists(missing));

    // The first import into the missing path creates the store. The package's one article is
    // counted as both in the package and added.
    Result r = Run("--db " + missing + " import " + package);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"PackageArticles\":1,\"Added\":1}\n");
    // The new store answers reading commands with the article date from the package.
    r = Run("--db " + missing + " latest-date");
    EXPECT_EQ(r.out, "{\"AddDate\":\"2025-01-02 03:04:05\"}\n");
}

TEST_F(ZelStoreDb, StoreLockedByAnotherProgramIsNamed) {
    const std::string store = MakeStore("store.db");
    const std::string package = MakePackage();
    // The bytes are taken before the lock is held, so the check after Release covers both
    // commands.
    const std::string before = ReadFile(store);
    storetest::CLockHolder other(store);
    ASSERT_TRUE(other.IsLocked());
    for (const std::string& command : {std::string("categories"), "import " + package}) {
        SCOPED_TRACE(command);
        Result r = Run("--db " + store + " " + command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Both the reading command and the import must name the lock, not report a generic
        // failure.
        EXPECT_NE(r.err.find(store + " is locked by another program"), std::string::npos) << r.err;
    }
    other.Release();
    EXPECT_EQ(ReadFile(store), before);
}

TEST_F(ZelStoreDb, PermissionsAreNamed) {
    const std::string store = MakeStore("store.db");
    const std::string package = MakePackage();
    ::chmod(package.c_str(), 0644);
    const std::string before = ReadFile(store);
    // Only readable: every reading command works, the import is refused.
    ASSERT_EQ(::chmod(store.c_str(), 0444), 0);
    Result r = Run("--db " + store + " latest-date", true);
    EXPECT_EQ(r.status, 0) << r.err;
    // A store from MakeStore has no dated article, so latest-date gives null.
    EXPECT_EQ(r.out, "{\"AddDate\":null}\n");
    r = Run("--db " + store + " import " + package, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no permission to read and write " + store), std::string::npos) << r.err;
    // Not even readable.
    ASSERT_EQ(::chmod(store.c_str(), 0), 0);
    r = Run("--db " + store + " categories", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no permission to read " + store), std::string::npos) << r.err;
    ::chmod(store.c_str(), 0644);
    EXPECT_EQ(ReadFile(store), before);
}

// An import cut short by a kill: a process writes far more than its cache
// holds, so the journal is written and the store changed, and ends without
// committing. Reading commands then find the journal and must roll it back.
void LeaveImportCutShort(const std::string& store) {
    // A child process opens the store directly with SQLite. cache_size=2 pages forces changed
    // pages out to the file before the commit. The 400 rows of 8000 hex characters each overflow
    // that cache, so the rollback journal holds the original pages.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db,
                     "PRAGMA cache_size=2; BEGIN;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                     "INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
                     "SELECT 'cut' || i, 'c1', '2025-01-02 03:04:05', '标题 cut', "
                     "hex(randomblob(4000)) FROM n;",
                     nullptr, nullptr, nullptr);
        ::_exit(0);  // no commit, no rollback: as a kill leaves it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The return values of the SQLite calls are ignored; this existence check is what shows the
    // child left a hot journal. An ASSERT here returns only from this helper.
    ASSERT_TRUE(fs::exists(store + "-journal"));
}

// The case for nobody comes first and must leave the journal in place. The writer's case after it
// then rolls back the journal and removes it.
TEST_F(ZelStoreDb, AnImportCutShortIsRolledBackOrNamedAsSuch) {
    struct Case {
        const char* what;
        bool as_nobody;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"a user who may not write the store", true, 1,
         "holds an import that was cut short; it is rolled back when the store is opened by a "
         "user who may write the file and its folder"},
        {"a user who may write it", false, 0,
         "holds an import that was cut short; it is being rolled back"},
    };
    const std::string store = MakeStore("store.db");
    const std::string package = MakePackage();
    // n1 is committed by a real import before the cut-short one. This is the only article that may
    // be left afterwards.
    ASSERT_EQ(Run("--db " + store + " import " + package).status, 0);
    ::chmod(store.c_str(), 0644);
    LeaveImportCutShort(store);
    for (const Case& c : cases) {
        // Without root the run cannot switch user, so it would be made by a writer and the refusal
        // could not be shown.
        if (c.as_nobody && geteuid() != 0) {
            continue;  // the test's own user may write the store
        }
        // The committed n1 and the 400 cut rows all have 标题 in their title. The number of lines
        // found therefore shows whether the cut rows survived.
        Result r = Run("--db " + store + " search 标题", c.as_nobody);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(store + " " + c.says), std::string::npos) << c.what << ": " << r.err;
        // Only the article that was committed; the journal is gone once rolled back.
        EXPECT_EQ(r.out.empty(), c.status != 0) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.what << ": " << r.out;
            EXPECT_NE(r.out.find("\"n1\""), std::string::npos) << c.what;
        }
        EXPECT_EQ(fs::exists(store + "-journal"), c.status != 0) << c.what;
    }
}

TEST_F(ZelStoreDb, MissingAndUnreadableDatesAreNull) {
    const std::string store = MakeStore("store.db");
    // A fresh store has no articles, so latest-date gives null.
    Result r = Run("--db " + store + " latest-date");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"AddDate\":null}\n");
    Sql(store,
        "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
        "('none','c1',NULL,'无日期',''),('bad','c1','not a date','坏日期','');");
    // Both new rows are in c1, and the expected output lists both with a null AddDate, bad before
    // none.
    r = Run("--db " + store + " list c1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"NewsID\":\"bad\",\"ClassID\":\"c1\",\"AddDate\":null,\"Title\":\"坏日期\","
              "\"Content\":\"\"}\n"
              "{\"NewsID\":\"none\",\"ClassID\":\"c1\",\"AddDate\":null,\"Title\":\"无日期\","
              "\"Content\":\"\"}\n");
    Sql(store,
        "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
        "('day','c1','2024-02-29 23:59:59','有日期','');");
    r = Run("--db " + store + " show day");
    // 2024-02-29 is a real leap day, so it is printed as stored.
    EXPECT_NE(r.out.find("\"AddDate\":\"2024-02-29 23:59:59\""), std::string::npos) << r.out;

    // Numbers in the date column are no dates either (20270501 is not a day
    // in the year 4690143), and latest-date passes over every unreadable
    // date, those that sort above the newest real one included.
    Sql(store,
        "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
        "('int','c1',20270501,'整数',''),('real','c1',46000.5,'小数',''),"
        "('late','c1','9999-99-99 99:99:99','坏日期',''),('zz','c1','zz','坏日期','');");
    // Integer, real, out-of-range and plain-text dates are each printed as null.
    for (const char* id : {"int", "real", "late", "zz"}) {
        SCOPED_TRACE(id);
        r = Run("--db " + store + " show " + id);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\"AddDate\":null"), std::string::npos) << r.out;
    }
    r = Run("--db " + store + " latest-date");
    EXPECT_EQ(r.status, 0);
    // '9999-99-99 99:99:99' sorts above the leap day as text, yet the leap day is returned.
    EXPECT_EQ(r.out, "{\"AddDate\":\"2024-02-29 23:59:59\"}\n");
}

// Each failed import or update must leave neither fresh.db nor its journal. A store that already
// existed must keep its bytes.
TEST_F(ZelStoreDb, AFailedImportOrUpdateLeavesNoStoreItCreated) {
    const std::string fresh = dir + "/fresh.db";
    const std::string not_a_package = dir + "/not-a-package.bin";
    WriteFile(not_a_package, "text, not a package");
    const std::string damaged = dir + "/damaged.bin";
    std::string bytes = ReadFile(MakePackage());
    // The first half of a signed package breaks its gzip stream. No .minisig lies beside
    // damaged.bin, so the signed import is refused before its content is read.
    bytes.resize(bytes.size() / 2);
    WriteFile(damaged, bytes);
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"import --unsigned " + not_a_package, "not a material package"},
        {"import --unsigned " + damaged, "gzip layer is damaged"},
        {"import " + damaged, "资料包"},  // refused for its signature
        // Nothing listens on port 1 of this machine.
        {"update --server 127.0.0.1:1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run("--db " + fresh + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Looks for the name in the listing, so any entry called fresh.db fails the case.
        EXPECT_EQ(Listing(dir).count("fresh.db"), 0u);
        EXPECT_FALSE(fs::exists(fresh + "-journal"));
    }
    // A store that was there before a failed import stays.
    const std::string store = MakeStore("kept.db");
    const std::string before = ReadFile(store);
    EXPECT_EQ(Run("--db " + store + " import --unsigned " + damaged).status, 1);
    EXPECT_EQ(ReadFile(store), before);
}

TEST_F(ZelStoreDb, HostsComeFromTheEnvironmentThenTheProfile) {
    // The portal host goes into the links of imported articles.
    const std::string package = MakePackage("<img src=\"/m.jpg\">");
    const std::string config = dir + "/config";
    const std::string profile = config + "/Local AppWizard-Generated Applications/ZELClient.ini";
    fs::create_directories(fs::path(profile).parent_path());
    struct Case {
        const char* what;
        const char* env;      // ZEL_PORTAL_HOST, or null
        const char* setting;  // the profile's [Sites] PortalHost, or null
        std::string host;
        std::string refused;  // in stderr
    };
    const Case cases[] = {
        {"profile", nullptr, "127.0.0.1:8080", "127.0.0.1:8080", ""},
        {"environment over profile", "env.example:81", "127.0.0.1:8080", "env.example:81", ""},
        {"refused profile value", nullptr, "http://bad/", kDefaultPortalHost,
         " [Sites] PortalHost=\"http://bad/\" is not a host name or host:port; using " +
             std::string(kDefaultPortalHost)},
        {"refused environment value", "bad host", "127.0.0.1:8080", "127.0.0.1:8080",
         "ZEL_PORTAL_HOST=\"bad host\" is not a host name or host:port; using 127.0.0.1:8080"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The profile is rewritten each case. With a null setting the [Sites] section has no
        // PortalHost line.
        std::ofstream(profile) << "[General]\nx=1\n\n[Sites]\n"
                               << (c.setting ? std::string("PortalHost=") + c.setting : "") << "\n";
        // A new store each case, so the article read back comes from this case's import alone.
        const std::string store = dir + "/store" + std::to_string(++n) + ".db";
        std::string env = "XDG_CONFIG_HOME=" + config + " ";
        if (c.env) {
            // Single quotes keep a value with a space, such as "bad host", as one shell word.
            env += std::string("ZEL_PORTAL_HOST='") + c.env + "' ";
        }
        Result r = Run("--db " + store + " import " + package, false, env);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.refused.empty()) {
            // An accepted host must print nothing at all on stderr.
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        }
        r = Run("--db " + store + " show n1");
        // The tool's JSON escapes the quotes of the stored HTML, hence the backslashes before
        // them.
        EXPECT_NE(r.out.find("<img src=\\\"http://" + c.host + "/m.jpg\\\">"), std::string::npos)
            << r.out;
    }
}

}  // namespace
