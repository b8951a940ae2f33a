// The zel-store command-line tool, run as a real process over a real store.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "client/store/MaterialStore.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempFolder.h"

using zel_test::WriteFile;

namespace {

using zel_test::ReadFile;

// stderr is not captured here. Run sends it to dir/err, which each run overwrites and the tests
// read afterwards.
struct Result {
    int status;
    std::string out;
};

class ZelStoreTool : public ::testing::Test {
protected:
    // SetUp writes one category and one article through the client's own table classes. The tool
    // is therefore tested on a store written the way the client writes it.
    void SetUp() override {
        m_temp.emplace("zel-tool");
        dir = m_temp->Root().string();
        const char* bin = std::getenv("BUILD_BIN");
        ASSERT_NE(bin, nullptr);
        tool = std::string(bin) + "/zel-store";
        db = dir + "/store.db";
        // Packages are signed with a test key that the tool trusts.
        key.emplace(dir + "/keys");
        CTableStructMgr::Create(&CreateTableStruct);
        CMaterialStore store(db);
        ASSERT_EQ(store.Connect(), 1);
        // Both table operators share this one connection. The store and handle are destroyed when
        // SetUp returns, before any tool runs.
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        CTableOperatorFS_News news;
        news.SetConnection(handle.GetConnection());
        CTableRecordFS_News r;
        r.Init();
        r.m_NewsID.SetValue("n1");
        r.m_ClassID.SetValue("c1");
        // This date is printed by the tool as "2024-05-06 07:08:09".
        r.m_AddDate.m_value = COleDateTime(2024, 5, 6, 7, 8, 9);
        // The title carries double quotes and the content a newline. PrintsJsonLines expects them
        // escaped as \" and \n.
        r.m_Title.SetValue("申论\"热点\"");
        r.m_Content.SetValue("<p>\n正文</p>");
        // Add returns 1 when the row was written.
        ASSERT_EQ(news.Add(r), 1);
        CTableOperatorFS_NewsClass classes;
        classes.SetConnection(handle.GetConnection());
        CTableRecordFS_NewsClass c;
        c.Init();
        c.m_ClassID.SetValue("c1");
        c.m_ClassCName.SetValue("申论");
        c.m_ParentID.SetValue("0");
        c.m_ChildNum.SetValue(0);
        ASSERT_EQ(classes.Add(c), 1);
    }
    void TearDown() override {
        CTableStructMgr::Free();
        m_temp.reset();
    }
    Result Run(const std::string& args) {
        // stderr is written to dir/err, which is replaced on every run.
        std::string cmd = tool + " " + args + " 2>" + dir + "/err";
        Result result{-1, {}};
        result.status = zel_test::RunShell(cmd, &result.out);
        return result;
    }
    // A package of n new articles, made by zel-pack.
    std::string MakePackage(int n) {
        const std::string content = dir + "/many.db";
        std::string sql = "BEGIN; INSERT INTO FS_NewsClass VALUES ('c1','申论','0',0);";
        for (int i = 0; i < n; ++i) {
            sql += "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES ('m" +
                   std::to_string(i) + "','c1','2025-02-01 00:00:00','标题','正文');";
        }
        sql += "COMMIT;";
        zel_test::MakeContentDatabase(content, sql);
        const std::string package = dir + "/many.bin";
        const std::string cmd = std::string(std::getenv("BUILD_BIN")) + "/zel-pack --content " +
                                content + " --since '2024-12-31 00:00:00' --out " + package +
                                " --sign-key " + key->SecretKeyPath() + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return package;
    }
    std::optional<zel_test::CTempFolder> m_temp;
    std::string dir, tool, db;
    std::optional<zel_test::CTestSigningKey> key;
};

// Each command's stdout must match exactly, one JSON object per line. An unknown category, empty
// history and no favourites give status 0 and no lines.
TEST_F(ZelStoreTool, PrintsJsonLines) {
    struct Case {
        std::string args;
        std::string out;
    };
    const Case cases[] = {
        {"categories",
         "{\"ClassID\":\"c1\",\"ClassCName\":\"申论\",\"ParentID\":\"0\",\"ChildNum\":0}\n"},
        {"list c1",
         "{\"NewsID\":\"n1\",\"ClassID\":\"c1\",\"AddDate\":\"2024-05-06 07:08:09\","
         "\"Title\":\"申论\\\"热点\\\"\",\"Content\":\"<p>\\n正文</p>\"}\n"},
        {"list c2", ""},
        {"search '热点'",
         "{\"NewsID\":\"n1\",\"ClassID\":\"c1\",\"AddDate\":\"2024-05-06 "
         "07:08:09\",\"Title\":\"申论\\\"热点\\\"\",\"Content\":\"<p>\\n正文</p>\"}\n"},
        {"latest-date", "{\"AddDate\":\"2024-05-06 07:08:09\"}\n"},
        {"history", ""},
        {"favorites", ""},
    };
    for (const Case& c : cases) {
        Result r = Run("--db " + db + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

// Rows are added with c3 before its parent c2, to show that output order does not follow
// insertion.
TEST_F(ZelStoreTool, TreePrintsTheNodesDepthFirstWithTheirDepth) {
    // Beside c1 (top level): a child listed before its parent, a grandchild,
    // and a row whose parent is unknown (left out).
    CMaterialStore store(db);
    ASSERT_EQ(store.Connect(), 1);
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_NewsClass classes;
    classes.SetConnection(handle.GetConnection());
    const char* rows[][3] = {{"c3", "范文", "c2"},
                             {"c2", "申论子类", "c1"},
                             {"c4", "行测", "0"},
                             {"c5", "孤儿", "c9"},
                             {"c6", "数量", "c1"}};
    for (const auto& row : rows) {
        CTableRecordFS_NewsClass c;
        c.Init();
        c.m_ClassID.SetValue(row[0]);
        c.m_ClassCName.SetValue(row[1]);
        c.m_ParentID.SetValue(row[2]);
        ASSERT_EQ(classes.Add(c), 1);
    }
    // Expected order c1, c2, c3, c6, c4. Each child follows its parent and the parent's whole
    // subtree comes before the next sibling. c5 names the unknown parent c9 and is absent.
    Result r = Run("--db " + db + " tree");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"depth\":1,\"ClassID\":\"c1\",\"ClassCName\":\"申论\",\"ParentID\":\"0\","
              "\"ChildNum\":0}\n"
              "{\"depth\":2,\"ClassID\":\"c2\",\"ClassCName\":\"申论子类\",\"ParentID\":"
              "\"c1\",\"ChildNum\":0}\n"
              "{\"depth\":3,\"ClassID\":\"c3\",\"ClassCName\":\"范文\",\"ParentID\":\"c2\","
              "\"ChildNum\":0}\n"
              "{\"depth\":2,\"ClassID\":\"c6\",\"ClassCName\":\"数量\",\"ParentID\":\"c1\","
              "\"ChildNum\":0}\n"
              "{\"depth\":1,\"ClassID\":\"c4\",\"ClassCName\":\"行测\",\"ParentID\":\"0\","
              "\"ChildNum\":0}\n");
    // An extra argument to tree is refused.
    EXPECT_NE(Run("--db " + db + " tree extra").status, 0);
}

TEST_F(ZelStoreTool, FullTextSearchPrintsHitsBestFirst) {
    const std::string content = dir + "/content.db";
    // t1 has both words in its body with a tag between them. t2 has them in the title. t3 has them
    // in separate paragraphs. The full-text query must find only t1 and t2, with t2 first.
    ASSERT_EQ(zel_test::MakeContentDatabase(
                  content,
                  "INSERT INTO FS_NewsClass VALUES ('c9','面试','0',0);"
                  "INSERT INTO FS_News VALUES "
                  "(1,'t1','c9','2025-01-02 03:04:05','无关','<p>政策<b>名称</b>在正文里</p>'),"
                  "(2,'t2','c9','2025-01-03 03:04:05','政策名称','<p>标题里也有</p>'),"
                  "(3,'t3','c9','2025-01-04 03:04:05','别的','<p>政策</p><p>名称</p>');"),
              "");
    const std::string package = dir + "/package.bin";
    ASSERT_EQ(
        std::system((std::string(std::getenv("BUILD_BIN")) + "/zel-pack --content " + content +
                     " --since '2024-12-31 00:00:00' --out " + package + " >/dev/null")
                        .c_str()),
        0);
    // Packed without --sign-key and signed afterwards, so the plain import below accepts the
    // package.
    key->SignPackage(package);
    ASSERT_EQ(Run("--db " + db + " import " + package).status, 0);

    // Each line up to its rank, which is a negative number (better is lower).
    auto lines = [](const std::string& out) {
        std::vector<std::string> kept;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t nl = out.find('\n', pos);
            const std::string line = out.substr(pos, nl - pos);
            const size_t rank = line.find(",\"Rank\":-");
            kept.push_back(rank == std::string::npos ? line : line.substr(0, rank));
            pos = nl == std::string::npos ? out.size() : nl + 1;
        }
        return kept;
    };
    Result r = Run("--db " + db + " search --full 政策名称");
    EXPECT_EQ(r.status, 0);
    // t1's snippet shows its body with the tags removed, so the two words appear joined.
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{
                  "{\"NewsID\":\"t2\",\"Title\":\"政策名称\",\"AddDate\":\"2025-01-03 "
                  "03:04:05\",\"Snippet\":\"标题里也有\"",
                  "{\"NewsID\":\"t1\",\"Title\":\"无关\",\"AddDate\":\"2025-01-02 "
                  "03:04:05\",\"Snippet\":\"政策名称在正文里\""}));
    r = Run("--db " + db + " search --limit 1 --full 政策名称");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out).size(), 1u);
    // Punctuation is text, not search syntax.
    for (const char* query : {"'\"政策'", "'政策 OR 无关*'", "'(名称'"}) {
        r = Run("--db " + db + " search --full " + query);
        EXPECT_EQ(r.status, 0) << query;
    }
    // OR counts as a word here, and no article contains it, so nothing is found.
    EXPECT_EQ(lines(Run("--db " + db + " search --full '政策 OR'").out).size(), 0u);
    // All three articles contain 政策, so the quoted word matches each one.
    EXPECT_EQ(lines(Run("--db " + db + " search --full '\"政策\"'").out).size(), 3u);

    // Wrong command lines, a blank keyword among them.
    for (const char* args : {"search --full", "search --full ' '", "search --limit 3 政策",
                             "search --full 政策 --limit", "search --full 政策 --limit -1",
                             "search --full 政策 --limit 1000001", "search --full a b"}) {
        r = Run("--db " + db + " " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // A store without the index is not changed by a reading command.
    ASSERT_EQ(zel_test::ExecSql(db, "DROP TABLE FS_NewsTextState;"), "");
    r = Run("--db " + db + " search --full 政策");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(ReadFile(dir + "/err").find("no full-text index"), std::string::npos);
}

TEST_F(ZelStoreTool, BadCommandLinesFailWithoutOutput) {
    const char* cases[] = {"",
                           "--db",
                           "--bogus categories",
                           "frobnicate",
                           "list",
                           "list a b",
                           "categories extra",
                           "show missing",
                           "import " /* no package */,
                           "import /nonexistent/package"};
    for (const char* args : cases) {
        Result r = Run(std::string("--db ") + db + " " + args);
        // "--db" on its own needs the run without a path. The loop's first run passed "--db <db>
        // --db", and its result is replaced here.
        if (std::string(args) == "--db") {
            r = Run("--db");
        }
        EXPECT_NE(r.status, 0) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // A command line that is refused does not create a store either.
    const std::string fresh = dir + "/fresh.db";
    EXPECT_NE(Run("--db " + fresh + " frobnicate").status, 0);
    EXPECT_NE(Run("--db " + fresh + " list").status, 0);
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(ZelStoreTool, DefaultStoreIsTheClientsOwn) {
    // The default store is placed under XDG_DATA_HOME. The test checks that this run created the
    // expected file beneath dir.
    const zel_test::CScopedEnv data_home("XDG_DATA_HOME", dir.c_str());
    Result r = Run("latest-date");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"AddDate\":null}\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/Common Files/zozud.dll"));
}

TEST_F(ZelStoreTool, ImportsAPackageMadeByZelPack) {
    const std::string content = dir + "/content.db";
    // 'old' is dated before --since and is left out of the package. n1 is already in the fixture's
    // store. This gives 2 articles in the package and 1 added.
    ASSERT_EQ(zel_test::MakeContentDatabase(
                  content,
                  "INSERT INTO FS_NewsClass VALUES ('c9','面试','0',0);"
                  "INSERT INTO FS_News VALUES (1,'p1','c9','2025-01-02 03:04:05','结构化面试',"
                  "'<img src=\"/m.jpg\">[Page]'),(2,'n1','c9','2025-01-02 03:04:05','已有','x'),"
                  "(3,'old','c9','2020-01-01 00:00:00','太旧','y');"),
              "");
    const std::string bin = std::string(std::getenv("BUILD_BIN"));
    const std::string package = dir + "/package.bin";
    FILE* pack =
        popen((bin + "/zel-pack --content " + content + " --since '2024-12-31 00:00:00' --out " +
               package + " --sign-key " + key->SecretKeyPath())
                  .c_str(),
              "r");
    char line[256] = {};
    // zel-pack prints one summary line, read before pclose gives its exit status.
    ASSERT_NE(fgets(line, sizeof line, pack), nullptr);
    EXPECT_EQ(pclose(pack), 0);
    EXPECT_EQ(std::string(line), "{\"Categories\":1,\"Articles\":2,\"Out\":\"" + package + "\"}\n");

    const std::string sealed = ReadFile(package);
    Result r;
    {
        // The portal host is set only around the import. The image link is rewritten at import
        // time and stored that way.
        const zel_test::CScopedEnv portal("ZEL_PORTAL_HOST", "portal.test.example");
        r = Run("--db " + db + " import " + package);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"PackageArticles\":2,\"Added\":1}\n");
    EXPECT_EQ(ReadFile(package), sealed);  // the operator's file is left as it was
    r = Run("--db " + db + " show p1");
    EXPECT_NE(r.out.find("<img src=\\\"http://portal.test.example/m.jpg\\\">\""), std::string::npos)
        << r.out;
    // After the import only the package's c9 is listed, not the fixture's c1.
    r = Run("--db " + db + " categories");
    EXPECT_EQ(r.out,
              "{\"ClassID\":\"c9\",\"ClassCName\":\"面试\",\"ParentID\":\"0\",\"ChildNum\":0}\n");

    // A damaged package changes nothing and says so.
    std::ofstream(package, std::ios::binary) << "not a package";
    r = Run("--db " + db + " import " + package);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Only a package signed by a trusted key is merged; anything else leaves the
// store as it was, unless the operator says --unsigned.
TEST_F(ZelStoreTool, ImportChecksThePackagesSignature) {
    const std::string package = MakePackage(3);
    const std::string signature = package + ".minisig";
    const std::string good_package = ReadFile(package);
    const std::string good_signature = ReadFile(signature);
    const std::string before = ReadFile(db);
    const std::string err = dir + "/err";
    // The signature of another package, by the same key.
    const std::string other = dir + "/other.bin";
    WriteFile(other, "another package");
    // Signed by the same trusted key, so only the mismatch between the bytes and the signature can
    // cause the refusal.
    key->SignPackage(other, "many.bin");

    struct Case {
        const char* what;
        std::function<void()> doctor;
        std::string args;
        const char* says;
    } cases[] = {
        {"a byte of the package changed",
         [&] {
             std::string bytes = good_package;
             // Flips the lowest bit of the middle byte, so the size is unchanged and only the
             // content differs.
             bytes[bytes.size() / 2] ^= 1;
             WriteFile(package, bytes);
         },
         "", "文件内容与签名不符"},
        {"the signature of another package",
         [&] { WriteFile(signature, ReadFile(other + ".minisig")); }, "", "文件内容与签名不符"},
        {"no signature", [&] { std::filesystem::remove(signature); }, "", "资料包没有签名"},
        {"a release signature for the package", [&] { key->SignRelease(package, "1.1"); }, "",
         "签名属于另一类文件"},
        {"no trusted key", [] {}, "env -u ZEL_TRUSTED_KEYS ", "未配置资料签名公钥"},
        {"a trusted-keys file that is no keys file", [] {}, "ZEL_TRUSTED_KEYS=" + package + " ",
         "未配置资料签名公钥"},
    };
    // The package and its signature are restored before each case, so every case starts from the
    // good pair and changes one thing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(package, good_package);
        WriteFile(signature, good_signature);
        c.doctor();
        // c.args is put before the tool as an env prefix. Unsetting ZEL_TRUSTED_KEYS, or pointing
        // it at the package, leaves the tool with no usable trusted key.
        const std::string cmd = c.args + tool + " --db " + db + " import " + package + " 2>" + err;
        std::string out;
        EXPECT_EQ(zel_test::RunShell(cmd, &out), 1);
        EXPECT_EQ(out, "");
        EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << ReadFile(err);
        EXPECT_NE(ReadFile(err).find("the store is unchanged"), std::string::npos) << ReadFile(err);
        EXPECT_EQ(ReadFile(db), before);
    }
    // On the operator's word an unsigned package is merged.
    WriteFile(package, good_package);
    std::filesystem::remove(signature);
    Result r = Run("--db " + db + " import --unsigned " + package);
    EXPECT_EQ(r.status, 0) << ReadFile(err);
    EXPECT_EQ(r.out, "{\"PackageArticles\":3,\"Added\":3}\n");
}

TEST_F(ZelStoreTool, RefusedImportsSayWhyAndCopyNothing) {
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);
    // The tool's temporary copies go into tmp. An empty tmp after each case shows nothing was
    // copied.
    const zel_test::CScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string err = dir + "/err";
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t size;  // made sparse to this size
        const char* says;
    } cases[] = {
        {"text file", "not a package at all\n", 0, "not a material package"},
        {"huge file with a gzip start", "\x1f\x8b", 3ull << 30, "larger than"},
        {"gzip start, damaged", "\x1f\x8b\x08\x00garbage", 0, "gzip layer is damaged"},
    };
    for (const auto& c : cases) {
        const std::string package = dir + "/bad.bin";
        std::ofstream(package, std::ios::binary | std::ios::trunc) << c.bytes;
        if (c.size > 0) {
            std::filesystem::resize_file(package, c.size);
        } else {
            // Small cases are signed so that the content, not the signature, causes the refusal.
            key->SignPackage(package);  // signed, so that the content is what is refused
        }
        Result r = Run("--db " + db + " import " + package);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << c.what << ": " << ReadFile(err);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.what;
    }

    // Another program is writing the store for the whole run.
    sqlite3* holder = nullptr;
    // BEGIN IMMEDIATE takes the write lock and holds it until ROLLBACK. An import that needs to
    // write sees the store as busy.
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Result r = Run("--db " + db + " import " + MakePackage(3));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(ReadFile(err).find("busy"), std::string::npos) << ReadFile(err);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

TEST_F(ZelStoreTool, AnImportIntoAStoreThatCannotBeWrittenSaysSo) {
    // The store is readable but not writable for whoever runs the import:
    // as root, the tool runs as nobody (root may write anything).
    const std::string package = MakePackage(3);
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);
    // dir is 0755 and tmp is 1777 with the sticky bit. nobody can therefore create temporary files
    // but can change neither the store nor the package, which are 0444.
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
    std::filesystem::permissions(tmp,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    for (const std::string& f : {db, package}) {
        std::filesystem::permissions(f, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    }
    const std::string as_other =
        getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string cmd = "TMPDIR=" + tmp + " " + as_other + tool + " --db " + db + " import " +
                            package + " 2>" + dir + "/err";
    // std::system returns a wait status, so the exit code is taken with WEXITSTATUS.
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // Refused when the store is opened for writing, before any copy.
    EXPECT_NE(ReadFile(dir + "/err").find("no permission to read and write"), std::string::npos)
        << ReadFile(dir + "/err");
    // Owner write is restored so the next run can open the store as usual.
    std::filesystem::permissions(db, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // The fixture's n1 title has no 标题, so any line found would have to come from the package.
    EXPECT_EQ(Run("--db " + db + " search 标题").out, "");  // nothing of the package arrived
}

TEST_F(ZelStoreTool, WhatAKilledImportLeftIsRemovedByTheNextImport) {
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);
    // The tool keeps its temporary files in a folder of its own under TMPDIR, named with the
    // user's id.
    const std::string own = tmp + "/zel-" + std::to_string(getuid());
    // 3000 articles keep the import running long enough to be caught mid-way.
    const std::string package = MakePackage(3000);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        // TMPDIR is set only in the child before exec. 127 marks an exec failure.
        execl(tool.c_str(), tool.c_str(), "--db", db.c_str(), "import", package.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Killed as soon as its temporary files are there (bounded wait).
    auto leftovers = [&] {
        std::error_code ec;
        size_t n = 0;
        // The error_code form finds nothing, instead of throwing, while the tool's folder does not
        // exist yet.
        for (const auto& e : std::filesystem::directory_iterator(own, ec)) {
            n += e.path().filename().string().starts_with("import-") ? 1 : 0;
        }
        return n;
    };
    // Polls every 5 ms for at most 2000 rounds, about 10 s, until two import-* files exist.
    for (int i = 0; i < 2000 && leftovers() < 2; ++i) {
        usleep(5000);
    }
    // SIGKILL gives the tool no chance to remove its files, so WIFSIGNALED shows the kill came
    // before the import ended.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it could be killed";
    EXPECT_GE(leftovers(), 1u);

    Result r;
    {
        const zel_test::CScopedEnv tmpdir("TMPDIR", tmp.c_str());
        // The next import under the same TMPDIR must remove the leftovers and then the empty
        // folder.
        r = Run("--db " + db + " import " + package);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the program's own folder goes when empty";
}

TEST_F(ZelStoreTool, TwoImportsAtOnceEachCountWhatItAdded) {
    const std::string package = MakePackage(300);
    const std::string cmd = tool + " --db " + db + " import " + package;
    FILE* a = popen(cmd.c_str(), "r");
    FILE* b = popen(cmd.c_str(), "r");
    // Reads the single summary line and pclose waits for that process. If no line was read, its
    // count stays 0.
    auto added = [](FILE* f) {
        char line[256] = {};
        int n = 0;
        int total = 0;
        if (fgets(line, sizeof line, f) != nullptr) {
            std::sscanf(line, "{\"PackageArticles\":%d,\"Added\":%d}", &total, &n);
        }
        pclose(f);
        return n;
    };
    // Both processes are started before either is read. Each of the 300 new articles must be
    // counted by exactly one of the two imports.
    const int sum = added(a) + added(b);
    EXPECT_EQ(sum, 300);
}

// A full disk, made for real: a small memory disk mounted in a mount
// namespace of the tool's own (unshare -m; root, as in CI).
struct DiskFullCase {
    const char* what;
    // true puts a copy of the fixture's store on the small disk. false puts the temporary folder
    // there instead.
    bool store_on_small_disk;  // else the temporary folder is there
    // The small disk is first filled with dd, and the store path points to a file not yet on it.
    bool new_store = false;    // the store is made there by the import, on a full disk
    const char* disk = "1m";   // the small disk's size
    int articles = 20000;      // the package's
    const char* says = "the disk is full";
};

class ZelStoreDiskFull : public ZelStoreTool, public ::testing::WithParamInterface<DiskFullCase> {};

// Each case mounts a tmpfs, fills it, runs the import inside one shell, then checks its exit code,
// message and what the store still holds.
TEST_P(ZelStoreDiskFull, IsNamedAndTheStoreIsUnchanged) {
    // unshare -m needs the right to mount; without it the case is skipped.
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "a small disk needs the right to mount (root)";
    }
    const DiskFullCase& c = GetParam();
    const std::string package = MakePackage(c.articles);
    const std::string small = dir + "/small";
    std::filesystem::create_directories(small);
    const std::string store = c.new_store             ? small + "/new.db"
                              : c.store_on_small_disk ? small + "/store.db"
                                                      : db;
    const std::string tmp = c.store_on_small_disk ? dir + "/tmp" : small;
    std::filesystem::create_directories(dir + "/tmp");
    // Everything runs in one shell inside the new mount namespace, so the tmpfs is seen only
    // there. Results go to files in dir, outside the mount, for the test to read. The script is
    // wrapped in single quotes, so no path may contain one. The trailing "; true" keeps the
    // new-store case at status 0 when the searches find no store.
    const std::string script =
        "mount -t tmpfs -o size=" + std::string(c.disk) + " tmpfs " + small +
        (c.new_store ? " && (dd if=/dev/zero of=" + small + "/fill bs=64k 2>/dev/null; true)"
         : c.store_on_small_disk ? " && cp " + db + " " + store
                                 : std::string()) +
        " && TMPDIR=" + tmp + " " + tool + " --db " + store + " import " + package + " 2>" + dir +
        "/err; echo $? >" + dir + "/rc; ls -A " + small + " >" + dir + "/listing; " + tool +
        " --db " + store + " search 标题 >" + dir + "/after; " + tool + " --db " + store +
        " search 热点 >>" + dir + "/after" + (c.new_store ? "; true" : "");
    ASSERT_EQ(std::system(("unshare -m sh -c '" + script + "'").c_str()), 0) << c.what;
    EXPECT_EQ(ReadFile(dir + "/rc"), "1\n") << c.what;
    EXPECT_NE(ReadFile(dir + "/err").find(c.says), std::string::npos)
        << c.what << ": " << ReadFile(dir + "/err");
    const std::string after = ReadFile(dir + "/after");
    if (c.new_store) {
        // No store was made, not even an empty file.
        EXPECT_EQ(ReadFile(dir + "/listing"), "fill\n") << c.what;
        EXPECT_EQ(after, "") << c.what;
        return;
    }
    // Nothing of the package; the article that was there still is.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << c.what << ": " << after;
    EXPECT_NE(after.find("\"n1\""), std::string::npos) << c.what;
}

// A 1m disk is overrun by 20000 articles, whether it holds the store or the temporary copy. The
// 64m case with 20 articles has room for the copy but not for the reserve the import asks for on
// top of it. The new-store case fails when the store is opened.
INSTANTIATE_TEST_SUITE_P(Places, ZelStoreDiskFull,
                         ::testing::Values(DiskFullCase{"the store's disk", true},
                                           DiskFullCase{"the temporary folder's disk", false},
                                           // Room for the decrypted copy, not for the free-space
                                           // reserve the import keeps on top of it.
                                           DiskFullCase{"the temporary folder without the reserve",
                                                        false, false, "64m", 20},
                                           DiskFullCase{"a new store on a full disk", true, true,
                                                        "1m", 20, "cannot open the store at "}));

}  // namespace
