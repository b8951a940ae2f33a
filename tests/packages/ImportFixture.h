/*
 * Gives the import tests a fixture whose store starts with one local category and one local
 * article, plus helpers that build SQLite content databases and turn them into packages, either
 * through the packaging code or by sealing them directly. The gzip helpers let a test reach inside
 * a package's bytes and damage one layer at a time. Snapshot turns categories and articles into
 * text, so a test can check that an import changed nothing by comparing it before and after. SetUp
 * points TMPDIR, TMP and TEMP at a tmp folder under the fixture root before it creates the store,
 * so a test can check that folder is empty afterwards. TearDown drops those variables before the
 * store and the base fixture.
 */
#pragma once
// The import tests' fixture: a store the user has been using, content
// databases and packages built by the packaging code, and a snapshot of
// everything an import may touch.

#include <sqlite3.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../store/StoreFixture.h"
#include "server/pack/PackageWriter.h"
#include "tabula/PackageFile.h"
#include "tests/support/ContentDatabase.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace importtest {

using zel_test::ReadFile;
using zel_test::WriteFile;

// ASSERT only leaves this helper, not the calling test. On failure it prints SQLite's message and
// the statement that failed.
inline void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err << sql;
}

// Window bits 15 + 16 give a gzip wrapper rather than a zlib one. The 64 spare bytes cover the
// gzip header and trailer, which compressBound does not count. A single Z_FINISH call is enough
// because the output buffer already holds the whole result. Return codes are not checked.
inline std::string Gzip(const std::string& bytes) {
    std::string out(compressBound(bytes.size()) + 64, '\0');
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Inflates in 64 KiB chunks while inflate returns Z_OK. It stops at the stream's end or at any
// other code, so damaged or truncated input gives back whatever was inflated before the stop.
inline std::string Gunzip(const std::string& bytes) {
    std::string out;
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return out;
}

using zel_test::kContentTablesSql;

// The Exec, Gzip and Gunzip helpers above are free functions, so tests outside this fixture can
// use them too.
class ImportTest : public StoreFixture {
protected:
    // The store is made only after the environment variables are set, so its temporary files land
    // under tmp from its first use. The local article "kept" shares its identifier with an article
    // in MakeContent, which lets tests check that an import leaves it alone.
    void SetUp() override {
        StoreFixture::SetUp();
        tmp = root + "/tmp";
        std::filesystem::create_directories(tmp);
        tmpdir.emplace("TMPDIR", tmp.c_str());
        // Windows takes its temporary folder from these.
        tmp_windows.emplace("TMP", tmp.c_str());
        temp_windows.emplace("TEMP", tmp.c_str());
        store.emplace();
        ASSERT_EQ(store->Connect(), 1);
        // A store the user has been using: old categories, one article.
        CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
        CTableOperatorFS_NewsClass classes;
        classes.SetConnection(handle.GetConnection());
        ASSERT_EQ(classes.Add(*MakeCategory("old", "旧分类", "0", 0)), 1);
        CTableOperatorFS_News news;
        news.SetConnection(handle.GetConnection());
        ASSERT_EQ(news.Add(*MakeArticle("kept", "old", "2020-01-01 00:00:00", "本地文章",
                                        "<img src=\"/local.jpg\">")),
                  1);
    }
    void TearDown() override {
        tmpdir.reset();
        tmp_windows.reset();
        temp_windows.reset();
        store.reset();
        StoreFixture::TearDown();
    }

    // A new SQLite file in the test folder made by the statements.
    std::string MakeDb(const std::string& name, const std::string& sql) {
        // Removing the old file first means the statements always run on a new, empty database.
        // The return code of sqlite3_open is not checked; only Exec asserts.
        std::string path = root + "/" + name;
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        Exec(db, sql);
        sqlite3_close(db);
        return path;
    }

    // A content database as the server keeps it.
    std::string MakeContent(bool with_categories = true) {
        // With the default since date in Build, n3 (dated 2019) is older than the date, while n1,
        // n2 and kept are newer. The tests expect a package built this way to hold those three
        // articles. With with_categories false, the category table exists but holds no rows.
        std::string categories = with_categories
                                     ? "INSERT INTO FS_NewsClass VALUES ('01','行测','0',1),"
                                       "('0101','数量关系','01',0),('02','申论','0',0);"
                                     : "";
        return MakeDb(
            "content.db",
            kContentTablesSql + categories +
                "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
                "('n1','0101','2024-01-01 08:00:00','工程问题','<img src=\"/i/1.jpg\">[Page]下页'),"
                "('n2','02','2024-02-01 08:00:00','申论范文','<a href=\"/r/2.html\">全文</a>'),"
                "('kept','02','2024-03-01 08:00:00','同号文章','<img src=\"/other.jpg\">'),"
                "('n3','01','2019-01-01 00:00:00','太旧','旧');");
    }

    // Every call writes to the same package.bin, so each build replaces the one before. A failed
    // build is reported through EXPECT, and the path is still returned.
    std::string Build(const std::string& content, const char* since = "2023-01-01 00:00:00") {
        std::string out = root + "/package.bin";
        CPackResult r = WriteMaterialPackage(content, *COleDateTime::Parse(since), out);
        EXPECT_TRUE(r.ok) << r.error;
        return out;
    }

    // A package made by hand, for contents the packaging code never writes.
    std::string BuildRaw(const std::string& inserts) {
        // Skips WriteMaterialPackage, so no date filter or other packaging step touches the rows;
        // they reach the package exactly as written.
        std::string plain = MakeDb("raw.db", kContentTablesSql + inserts);
        std::string out = root + "/raw.bin";
        std::string error;
        EXPECT_TRUE(SealPackage(plain, out, kPackagePassword, &error)) << error;
        return out;
    }

    // Everything an import may touch, as text.
    std::string Snapshot() {
        // One record set is reused for both queries. Fields are joined with "|", one row per line,
        // categories before articles.
        std::string text;
        CDbRecordSet set;
        EXPECT_EQ(store->QueryCategories(set), 1);
        for (size_t i = 0; i < set.GetCount(); ++i) {
            auto* c = set.GetAs<CTableRecordFS_NewsClass>(i);
            text += c->m_ClassID.GetValue() + "|" + c->m_ClassCName.GetValue() + "|" +
                    c->m_ParentID.GetValue() + "|" + std::to_string(c->m_ChildNum.GetValue()) +
                    "\n";
        }
        EXPECT_EQ(store->SearchArticlesByTitle("", set), 1);
        for (size_t i = 0; i < set.GetCount(); ++i) {
            auto* a = set.GetAs<CTableRecordFS_News>(i);
            text += a->m_NewsID.GetValue() + "|" + a->m_Title.GetValue() + "|" +
                    a->m_Content.GetValue() + "\n";
        }
        return text;
    }

    // Returns "<missing>" when no article has this identifier, so a test can check that an article
    // is absent with a plain equality.
    std::string Content(const std::string& id) {
        CDbRecordSet set;
        EXPECT_EQ(store->QueryArticleById(id, set), 1);
        return set.IsEmpty() ? "<missing>"
                             : set.GetAs<CTableRecordFS_News>(0)->m_Content.GetValue();
    }

    // Temporary folder given to the store through the environment; tests expect it to be empty
    // after an import.
    std::string tmp;
    // Out parameter for tests that do not check the count.
    int count_ = -1;
    // Kept in optionals so SetUp can set them and TearDown can undo them in a fixed order before
    // the store goes.
    std::optional<zel_test::CScopedEnv> tmpdir;
    std::optional<zel_test::CScopedEnv> tmp_windows;
    std::optional<zel_test::CScopedEnv> temp_windows;
    // Made in SetUp, once the data folder is in place.
    std::optional<CMaterialStore> store;
};

}  // namespace importtest
