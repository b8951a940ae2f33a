// The sample material a local update server is laid out from: a category
// tree the client can show and articles the import can take.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "plinth/core/OleDateTime.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace zel_test;

namespace {

// Every column is read as text, a NULL becoming an empty string; SQL that fails to prepare is
// reported and gives no rows.
std::vector<std::vector<std::string>> Rows(sqlite3* db, const char* sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* text = sqlite3_column_text(st, i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

TEST(SampleContent, ScriptCommandLine) {
    const zel_test::CTempFolder temp("zel-sample");
    const std::string script = ZEL_SOURCE_DIR "/server/sample/make-server-root.sh";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: make-server-root.sh ROOT"},
        {{"-h"}, 0, "usage: make-server-root.sh ROOT"},
        {{}, 2, "no ROOT given"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"r", "--release", "f"}, 2, "option --release needs FILES_DIR and VERSION"},
        {{"r", "--bin"}, 2, "option --bin needs a value"},
        {{"r", "s"}, 2, "unexpected argument s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // env -C runs the script inside the temp folder, so a folder made from an argument such as
        // r or --help would appear there and fail the is_empty check.
        std::vector<std::string> args = {"env", "-C", temp.Root().string(), script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(RunCommand(args, &out), c.status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // No folder is made for a wrong command line, nor one named --help.
        EXPECT_TRUE(fs::is_empty(temp.Root()));
    }
}

TEST(SampleContent, ServerRootHoldsATwoLevelTreeAndFortyArticles) {
    const zel_test::CTempFolder temp("zel-sample");
    const fs::path root = temp.Root();
    const std::string script = ZEL_SOURCE_DIR "/server/sample/make-server-root.sh";
    std::string out;
    ASSERT_EQ(RunCommand({script, root.string()}, &out), 0) << out;
    // Laying out again keeps the material there and the server's own records;
    // --sample writes the sample material in its place and removes the
    // packages built from the old one.
    { std::ofstream(root / "server.db") << "kept"; }
    { std::ofstream(root / "content.db") << "the operator's own"; }
    fs::create_directories(root / "published" / "index");
    { std::ofstream(root / "published" / "index" / "pkg-old") << "pkg/stale.pkg"; }
    // The second run without --sample must leave content.db and the old index entry as they are.
    ASSERT_EQ(RunCommand({script, root.string()}, &out), 0) << out;
    EXPECT_NE(out.find("content.db kept"), std::string::npos) << out;
    // 18 bytes is the length of "the operator's own", so the file was not rewritten.
    EXPECT_EQ(fs::file_size(root / "content.db"), 18u);
    EXPECT_TRUE(fs::exists(root / "published" / "index" / "pkg-old"));
    ASSERT_EQ(RunCommand({script, root.string(), "--sample"}, &out), 0) << out;
    EXPECT_TRUE(fs::is_directory(root / "release"));
    // Even --sample leaves server.db at the 4 bytes of "kept".
    EXPECT_EQ(fs::file_size(root / "server.db"), 4u);
    EXPECT_FALSE(fs::exists(root / "published" / "index" / "pkg-old"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root / "content.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    auto classes = Rows(db, "SELECT ClassID, ClassCName, ParentID, ChildNum FROM FS_NewsClass");
    EXPECT_EQ(classes.size(), 8u);
    std::map<std::string, std::string> parent;
    std::map<std::string, int> children;
    // parent maps each ClassID to its ParentID, and children counts for each ParentID how many
    // classes name it, the number ChildNum must match.
    for (const auto& c : classes) {
        EXPECT_TRUE(parent.emplace(c[0], c[2]).second) << "duplicate ClassID " << c[0];
        EXPECT_FALSE(c[1].empty());
        ++children[c[2]];
    }
    int top = 0;
    for (const auto& c : classes) {
        // ParentID "0" marks a top category; any other parent must itself be a top one, so the
        // tree is at most two levels deep.
        if (c[2] == "0") {
            ++top;
        } else {
            ASSERT_TRUE(parent.count(c[2])) << c[0] << " names a missing parent";
            EXPECT_EQ(parent[c[2]], "0") << c[0] << " lies deeper than two levels";
        }
        // A class with no children has no entry in children, and operator[] gives 0 for it,
        // matching a ChildNum of 0.
        EXPECT_EQ(std::stoi(c[3]), children[c[0]]) << "ChildNum of " << c[0];
    }
    EXPECT_GE(top, 2);

    auto articles = Rows(db, "SELECT NewsID, ClassID, AddDate, Title, Content FROM FS_News");
    EXPECT_EQ(articles.size(), 40u);
    std::set<std::string> ids;
    int images = 0, links = 0, paged = 0;
    for (const auto& a : articles) {
        EXPECT_TRUE(ids.insert(a[0]).second) << "duplicate NewsID " << a[0];
        EXPECT_TRUE(parent.count(a[1])) << a[0] << " in a missing category";
        EXPECT_TRUE(COleDateTime::Parse(a[2]).has_value()) << a[2];
        EXPECT_FALSE(a[3].empty());
        // Each article counts at most once per kind, as the bool from each find adds 0 or 1.
        images += a[4].find("<img src=\"/") != std::string::npos;
        links += a[4].find("<a href=\"/") != std::string::npos;
        paged += a[4].find("[Page]") != std::string::npos;
    }
    EXPECT_GE(images, 10);
    EXPECT_GE(links, 10);
    EXPECT_GE(paged, 5);
    sqlite3_close(db);
}

}  // namespace
