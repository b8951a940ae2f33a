// Merging material packages into the store: packages built by the packaging
// code in temporary folders, and damaged or hostile ones.

#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ImportFixture.h"
#include "plinth/core/Files.h"
#include "resources/SiteHosts.h"
#include "server/pack/PackageWriter.h"
#include "tabula/DbRowReader.h"
#include "tabula/PackageFile.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

#include <optional>

namespace {

using namespace importtest;

// The since date leaves out n3, so the package holds n1, n2 and kept. The local category "old" is
// gone afterwards, because the package's three categories replace the table whole. In n1, the
// relative image path is prefixed with the portal root and the "[Page]" marker is dropped.
TEST_F(ImportTest, MergesCategoriesWholeAndAddsNewArticlesRewritten) {
    std::string package = Build(MakeContent());
    int count = -1;
    // With the int* overload, the count reports the articles in the package, including kept, which
    // is not added.
    ASSERT_EQ(store->ImportPackage(package, &count), 1);
    EXPECT_EQ(count, 3);  // n1, n2 and kept: those after the date

    CDbRecordSet set;
    ASSERT_EQ(store->QueryCategories(set), 1);
    ASSERT_EQ(set.GetCount(), 3u);
    EXPECT_EQ(set.GetAs<CTableRecordFS_NewsClass>(0)->m_ClassID.GetValue(), "01");
    EXPECT_EQ(set.GetAs<CTableRecordFS_NewsClass>(1)->m_ClassCName.GetValue(), "数量关系");

    const std::string root_url = GetPortalSiteRoot();
    EXPECT_EQ(Content("n1"), "<img src=\"" + root_url + "/i/1.jpg\">下页");
    EXPECT_EQ(Content("n2"), "<a href=\"" + root_url + "/r/2.html\">全文</a>");
    // The stored article with the same identifier is neither replaced nor
    // rewritten.
    EXPECT_EQ(Content("kept"), "<img src=\"/local.jpg\">");
    EXPECT_EQ(Content("n3"), "<missing>");
    // The decrypted copy of the package is gone.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The count stays 3 and nothing changes, because every article in the second package is already in
// the store under its identifier.
TEST_F(ImportTest, SecondImportAddsNothingAndStillCountsEveryArticle) {
    std::string content = MakeContent();
    int count = -1;
    ASSERT_EQ(store->ImportPackage(Build(content), &count), 1);
    const std::string after_first = Snapshot();
    count = -1;
    ASSERT_EQ(store->ImportPackage(Build(content), &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Snapshot(), after_first);
}

// A package with an empty category table empties the local one too; categories are replaced, not
// merged.
TEST_F(ImportTest, EmptyCategoryTableEmptiesTheLocalOne) {
    int count = -1;
    ASSERT_EQ(store->ImportPackage(Build(MakeContent(false)), &count), 1);
    CDbRecordSet set;
    ASSERT_EQ(store->QueryCategories(set), 1);
    EXPECT_TRUE(set.IsEmpty());
}

// The count of 3 includes both "dup" rows; only the first row's content reaches the store.
TEST_F(ImportTest, DuplicateIdentifierInThePackageAddsTheFirst) {
    std::string package = BuildRaw(
        "INSERT INTO FS_News VALUES (1,'dup','01','2024-01-01 00:00:00','第一','first'),"
        "(2,'dup','01','2024-01-02 00:00:00','第二','second'),"
        "(3,'solo','01','2024-01-03 00:00:00','第三','third');");
    int count = -1;
    ASSERT_EQ(store->ImportPackage(package, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Content("dup"), "first");
    EXPECT_EQ(Content("solo"), "third");
}

// The 101-character title is one the store cannot hold. Even the new category and ok1 and ok2,
// which come before the bad row, are not kept.
TEST_F(ImportTest, AFailureInTheMiddleLeavesTheStoreAsItWas) {
    const std::string before = Snapshot();
    std::string long_title(101, 'T');
    std::string inserts =
        "INSERT INTO FS_NewsClass VALUES ('new','新分类','0',0);"
        "INSERT INTO FS_News VALUES (1,'ok1','new','2024-01-01 00:00:00','好','a'),"
        "(2,'ok2','new','2024-01-02 00:00:00','好','b'),"
        "(3,'bad','new','2024-01-03 00:00:00','" +
        long_title + "','c'),(4,'ok4','new','2024-01-04 00:00:00','好','d');";
    int count = -1;
    EXPECT_EQ(store->ImportPackage(BuildRaw(inserts), &count), 0);
    EXPECT_EQ(count, 4);  // written before the merge
    EXPECT_EQ(Snapshot(), before);

    // A category the store cannot hold fails before any article.
    count = -1;
    // Two categories share the identifier "x". The count stays -1, so this failure comes before
    // the count is written.
    EXPECT_EQ(store->ImportPackage(BuildRaw("INSERT INTO FS_NewsClass VALUES ('x','a','0',0),"
                                            "('x','b','0',0);"),
                                   &count),
              0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Snapshot(), before);
}

// The NewsIDs a full-text search finds, best first.
std::vector<std::string> FullText(CMaterialStore& store, const char* query) {
    // Collects NewsID from each hit, keeping the order the search returns.
    std::vector<CFullTextHit> hits;
    EXPECT_EQ(store.SearchFullText(query, 0, hits), 1) << query;
    std::vector<std::string> ids;
    for (const CFullTextHit& hit : hits) {
        ids.push_back(hit.NewsID);
    }
    return ids;
}

// How many articles the index itself holds for a phrase.
int64_t IndexCount(CMaterialStore& store, const std::string& phrase) {
    // Queries FS_NewsText directly, apart from the search code. The surrounding double quotes make
    // MATCH look for the words as one phrase.
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(),
                     "SELECT count(*) FROM FS_NewsText WHERE FS_NewsText MATCH ?",
                     {"\"" + phrase + "\""});
    EXPECT_TRUE(row.Next());
    return row.Int(0);
}

// The second import fails only after a full batch has been added and indexed. Afterwards, neither
// the index nor the search may show any of those rows.
TEST_F(ImportTest, TheImportIndexesWhatItAddsAndAFailedOneLeavesTheIndexAsItWas) {
    using Ids = std::vector<std::string>;
    ASSERT_EQ(store->ImportPackage(BuildRaw("INSERT INTO FS_News VALUES "
                                            "(1,'good','01','2024-01-01 00:00:00','好',"
                                            "'<p>第一批词</p>');"),
                                   &count_),
              1);
    // Indexed by the import itself, not later by the search.
    EXPECT_EQ(IndexCount(*store, "第一批词"), 1);
    EXPECT_EQ(FullText(*store, "第一批词"), Ids{"good"});
    // Articles present before the index are found as well.
    EXPECT_EQ(FullText(*store, "本地文章"), Ids{"kept"});

    // The failure comes after a first batch of articles was added and
    // indexed.
    std::string rows;
    // One batch plus ten rows, all before the bad row, so at least one whole batch is processed
    // before the failure.
    for (size_t i = 1; i <= CMaterialStore::kImportBatchSize + 10; ++i) {
        rows += "(" + std::to_string(i) + ",'ok" + std::to_string(i) +
                "','01','2024-02-01 00:00:00','好','<p>失败批词</p>'),";
    }
    rows += "(9999,'bad','01','2024-02-02 00:00:00','" + std::string(101, 'T') + "','');";
    EXPECT_EQ(store->ImportPackage(BuildRaw("INSERT INTO FS_News VALUES " + rows), &count_), 0);
    EXPECT_EQ(FullText(*store, "失败批词"), Ids{});
    EXPECT_EQ(FullText(*store, "第一批词"), Ids{"good"});
    // The index itself holds nothing of the failed import.
    EXPECT_EQ(IndexCount(*store, "失败批词"), 0);
    // "好" is the title of every row in both imports; only "good" remains, so no title from the
    // failed batch stays searchable either.
    EXPECT_EQ(FullText(*store, "好"), Ids{"good"});
}

TEST_F(ImportTest, RefusedPackagesChangeNothing) {
    // good is the sealed package, and image is what lies inside its gzip layer. The cases damage
    // either the outer gzip or that inner image, then compress it again.
    const std::string good = ReadFile(Build(MakeContent()));
    const std::string image = Gunzip(good);
    ASSERT_GT(image.size(), 1000u);
    const std::string before = Snapshot();

    // Takes the bytes by value, so good and image stay untouched for the other cases. It toggles
    // only the lowest bit at one offset.
    auto flip = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    // A valid SQLite file without the package layers, which must be refused as not a package.
    std::string plain_db;
    {
        std::string path = MakeContent();
        plain_db = ReadFile(path);
    }
    // Like flip, works on a copy and sets one byte to a chosen value.
    auto set = [](std::string bytes, size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    // Each refusal names its reason.
    struct Case {
        const char* what;
        std::string bytes;
        std::string password;
        const char* says;
    };
    const std::string ours(kPackagePassword);
    const Case cases[] = {
        {"wrong password", good, "not-the-password", "the package password does not open it"},
        {"empty file", "", ours, "not a material package"},
        {"text file", "this is not a package\n", ours, "not a material package"},
        {"plain SQLite database", plain_db, ours, "not a material package"},
        {"gzip of garbage", Gzip(std::string(4096, 'g')), ours, "not a material package"},
        {"truncated gzip", good.substr(0, good.size() / 2), ours, "gzip layer is damaged"},
        {"header cut short", Gzip(image.substr(0, 40)), ours, "ends inside the package header"},
        {"truncated image", Gzip(image.substr(0, image.size() - 100)), ours, "cut short"},
        {"image without its last chunk", Gzip(image.substr(0, 100)), ours, "cut short"},
        {"another format version", Gzip(set(image, 8, 2)), ours, "format version 2"},
        {"limits out of range", Gzip(set(image, 19, 1)), ours, "out of the accepted range"},
        {"changed byte in the header", Gzip(flip(image, 20)), ours, "password does not open it"},
        {"changed salt", Gzip(flip(image, 30)), ours, "password does not open it"},
        {"changed byte in the body", Gzip(flip(image, image.size() / 2)), ours, "damaged"},
        {"changed last byte", Gzip(flip(image, image.size() - 1)), ours, "damaged"},
        {"data after the end", Gzip(image + "x"), ours, "data follows the package's end"},
        {"changed gzip byte", flip(good, good.size() / 2), ours, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = root + "/bad.bin";
        WriteFile(path, c.bytes);
        // For the wrong-password case, the bytes written above are replaced by a real package
        // sealed with the other password.
        if (c.password != kPackagePassword) {
            // The store always opens packages with its own password; a package
            // sealed with another one is what a wrong password looks like.
            std::string error;
            ASSERT_TRUE(SealPackage(MakeContent(), path, c.password, &error)) << error;
        }
        CImportOutcome outcome;
        EXPECT_EQ(store->ImportPackage(path, &outcome), 0);
        // -1 means no article count was written, because the package was refused before that
        // point.
        EXPECT_EQ(outcome.package_articles, -1);
        EXPECT_EQ(outcome.error, ImportError::NotAPackage);
        EXPECT_NE(outcome.reason.find(c.says), std::string::npos) << outcome.reason;
        EXPECT_EQ(Snapshot(), before);
        // The import's temporary files must be gone even after a refusal.
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

// A properly sealed package whose database lacks FS_News is refused, with no count and no change
// to the store.
TEST_F(ImportTest, PackageWithoutArticleTableIsRefused) {
    std::string plain = MakeDb("noarticles.db",
                               "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, "
                               "ParentID TEXT, ChildNum INTEGER);"
                               "INSERT INTO FS_NewsClass VALUES ('z','z','0',0);");
    std::string out = root + "/noarticles.bin";
    std::string error;
    ASSERT_TRUE(SealPackage(plain, out, kPackagePassword, &error)) << error;
    const std::string before = Snapshot();
    int count = -1;
    EXPECT_EQ(store->ImportPackage(out, &count), 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(Snapshot(), before);
}

// Each case is a validly sealed database whose schema holds a view, trigger, virtual table,
// computed column, missing column or missing table. Each must be refused with a reason naming that
// object, before any row is added. The final plain import passes, so these refusals come from the
// extra objects, not from the two tables themselves.
TEST_F(ImportTest, HostileSchemasAreRefusedAndChangeNothing) {
    const std::string before = Snapshot();
    const std::string classes =
        "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum "
        "INTEGER); INSERT INTO FS_NewsClass VALUES ('new','新','0',0);";
    const std::string news =
        "CREATE TABLE FS_News (NewsID TEXT, ClassID TEXT, AddDate TEXT, Title TEXT, Content "
        "TEXT); INSERT INTO FS_News VALUES ('h1','new','2024-01-01 00:00:00','t','c');";
    struct Case {
        const char* what;
        std::string sql;
        const char* says;
    } cases[] = {
        {"articles as a view that never ends",
         classes +
             "CREATE VIEW FS_News AS WITH RECURSIVE r(NewsID, ClassID, AddDate, Title, Content) "
             "AS (SELECT 'a','new','2024-01-01 00:00:00','t','c' UNION ALL SELECT NewsID||'x', "
             "ClassID, AddDate, Title, Content FROM r) SELECT * FROM r;",
         "it holds the view FS_News"},
        {"categories as a view",
         news + "CREATE TABLE c0 (ClassID TEXT, ClassCName TEXT, ParentID "
                "TEXT, ChildNum INTEGER); CREATE VIEW FS_NewsClass AS "
                "SELECT * FROM c0;",
         "it holds the view FS_NewsClass"},
        {"a trigger anywhere",
         classes + news +
             "CREATE TABLE other (x); CREATE TRIGGER t AFTER INSERT ON "
             "other BEGIN SELECT 1; END;",
         "it holds the trigger t"},
        {"a view anywhere", classes + news + "CREATE VIEW v AS SELECT 1;", "it holds the view v"},
        {"articles as a virtual table",
         classes + "CREATE VIRTUAL TABLE FS_News USING fts5(NewsID, ClassID, AddDate, Title, "
                   "Content);",
         "it holds the virtual table FS_News"},
        {"a computed column",
         classes + "CREATE TABLE FS_News (NewsID TEXT, ClassID TEXT, AddDate TEXT, Title TEXT, "
                   "Content TEXT, Slow TEXT GENERATED ALWAYS AS (Content || Title));",
         "the column Slow of FS_News is computed"},
        {"a column missing",
         classes + "CREATE TABLE FS_News (NewsID TEXT, ClassID TEXT, AddDate TEXT, Title TEXT);",
         "the table FS_News lacks the column Content"},
        {"no article table", classes, "it has no table FS_News"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = MakeDb("hostile.db", c.sql);
        const std::string out = root + "/hostile.bin";
        std::string error;
        ASSERT_TRUE(SealPackage(plain, out, kPackagePassword, &error)) << error;
        CImportOutcome outcome;
        EXPECT_EQ(store->ImportPackage(out, &outcome), 0);
        EXPECT_EQ(outcome.error, ImportError::NotAPackage);
        EXPECT_NE(outcome.reason.find(c.says), std::string::npos) << outcome.reason;
        EXPECT_EQ(outcome.added, 0);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    // The same tables, plain, are taken.
    const std::string plain = MakeDb("plain.db", classes + news);
    const std::string out = root + "/plain.bin";
    std::string error;
    ASSERT_TRUE(SealPackage(plain, out, kPackagePassword, &error)) << error;
    CImportOutcome outcome;
    EXPECT_EQ(store->ImportPackage(out, &outcome), 1);
    EXPECT_EQ(outcome.added, 1);
}

TEST_F(ImportTest, AStatementOfAPackageRunningTooLongIsInterrupted) {
    const std::string path = Build(MakeContent());
    // Inflates the package in place, so ConnectAccess can open the result with the package
    // password.
    ASSERT_EQ(UncompressFile(path), 1);
    CAdoConnection package(nullptr);
    ASSERT_EQ(package.ConnectAccess(path, true, kPackagePassword, -1), 1);
    package.SetUntrustedQueryLimit(std::chrono::milliseconds(200));
    CDbOperator op(&package);
    CDbRecordSet set;
    const auto start = std::chrono::steady_clock::now();
    // A recursive count with no limit never ends on its own; the 200 ms limit must make Query
    // fail.
    EXPECT_EQ(op.Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                       "SELECT count(*) FROM c",
                       set, nullptr),
              0);
    // Bounded: far sooner than the endless count would end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A statement that makes progress is not interrupted.
    EXPECT_EQ(op.Query("SELECT * FROM FS_News", set, nullptr), 1) << package.GetLastError();
    // The three articles Build kept (n1, n2, kept); the earlier interruption has not spoiled the
    // connection.
    EXPECT_EQ(set.GetCount(), 3u);
}

TEST_F(ImportTest, InflationStopsAtItsBoundsAndLeavesTheOriginal) {
    // At the size bound and one past it.
    const std::string plain(1 << 20, 'p');
    const std::string packed = Gzip(plain);
    const std::string path = root + "/inflate.bin";
    struct Case {
        const char* what;
        CInflateBounds bounds;
        int result;
        // The bounds in each case are set so the inflated size lands exactly on a bound or one
        // byte past it. The reserve case asks for far more free space than any disk has, so it
        // must report DiskFull.
        UncompressError why;
    } cases[] = {
        {"exactly at the size bound", {1000, 0, plain.size(), 0}, 1, UncompressError::None},
        {"one byte past the size bound",
         {1000, 0, plain.size() - 1, 0},
         0,
         UncompressError::TooLarge},
        {"exactly at the ratio bound",
         {1, plain.size() - packed.size(), 4ull << 30, 0},
         1,
         UncompressError::None},
        {"one byte past the ratio bound",
         {1, plain.size() - packed.size() - 1, 4ull << 30, 0},
         0,
         UncompressError::TooLarge},
        {"into the free-space reserve",
         {1000, 0, 4ull << 30, UINT64_MAX / 2},
         0,
         UncompressError::DiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, packed);
        UncompressError why = UncompressError::Unreadable;
        EXPECT_EQ(UncompressFile(path, c.bounds, &why), c.result);
        EXPECT_EQ(why, c.why);
        // On success the file is replaced in place by the inflated bytes. On failure the packed
        // original must still be there, byte for byte.
        EXPECT_EQ(ReadFile(path), c.result ? plain : packed);
        size_t files = 0;
        // Counts files left in root whose names start with ".zel-inflate-"; none may remain,
        // whatever the outcome.
        for (const auto& e : std::filesystem::directory_iterator(root)) {
            files += e.path().filename().generic_string().starts_with(".zel-inflate-") ? 1 : 0;
        }
        EXPECT_EQ(files, 0u);
    }

    // A small package that would inflate far beyond its size is refused
    // early, not inflated whole first.
    const std::string bomb = Gzip(std::string(64u << 20, '\0'));
    ASSERT_LT(bomb.size(), 1u << 20);
    WriteFile(path, bomb);
    const std::string before = Snapshot();
    CImportOutcome outcome;
    EXPECT_EQ(store->ImportPackage(path, &outcome), 0);
    EXPECT_EQ(outcome.error, ImportError::TooLarge);
    EXPECT_EQ(ReadFile(path), bomb);
    EXPECT_EQ(Snapshot(), before);
}

// package_articles counts every article in the package, while added counts only new ones. The
// first import adds 3 − 1 = 2, because kept already exists; the second adds 0.
TEST_F(ImportTest, AddedIsWhatThisImportAdded) {
    const std::string content = MakeContent();
    CImportOutcome first;
    ASSERT_EQ(store->ImportPackage(Build(content), &first), 1);
    EXPECT_EQ(first.package_articles, 3);
    EXPECT_EQ(first.added, 2);  // "kept" was there already
    CImportOutcome second;
    ASSERT_EQ(store->ImportPackage(Build(content), &second), 1);
    EXPECT_EQ(second.package_articles, 3);
    EXPECT_EQ(second.added, 0);
}

// A missing database and a file of garbage bytes must both fail with an error text. A failed write
// must leave no output file behind.
TEST(PackageWriter, ReportsBadContent) {
    const zel_test::CTempFolder temp("zel-pack");
    const std::string dir = temp.Root().generic_string();
    CPackResult missing = WriteMaterialPackage(dir + "/none.db", COleDateTime(), dir + "/out");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    WriteFile(dir + "/garbage.db", std::string(3000, 'z'));
    CPackResult garbage = WriteMaterialPackage(dir + "/garbage.db", COleDateTime(), dir + "/out");
    EXPECT_FALSE(garbage.ok);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
}

}  // namespace
