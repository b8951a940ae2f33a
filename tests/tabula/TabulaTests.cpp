// The table layer: dialect translation, queries with and without a template
// record, the row reader, batch additions, and the OLE date type it stores.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "material/StoreFile.h"
#include "material/TableRecords.h"
#include "plinth/core/Files.h"
#include "tabula/AdoConnectMgr.h"
#include "tabula/DbRowReader.h"
#include "tests/support/TempFolder.h"

namespace {

// TOP n becomes a trailing LIMIT n; the keyword matches in either case, and the translated
// "select" comes out uppercased. A trailing ';' is dropped. TOPX, and TOP followed by a
// non-number, pass through unchanged.
TEST(TranslateAccessSql, TopBecomesLimit) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"SELECT TOP 1 AddDate FROM FS_News ORDER BY AddDate DESC",
         "SELECT AddDate FROM FS_News ORDER BY AddDate DESC LIMIT 1"},
        {"select top 25 * from T;", "SELECT * from T LIMIT 25"},
        {"SELECT * FROM T", "SELECT * FROM T"},
        {"SELECT TOPX 1 FROM T", "SELECT TOPX 1 FROM T"},
        {"SELECT TOP a FROM T", "SELECT TOP a FROM T"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslateAccessSql(c.in), c.out) << c.in;
    }
}

// The OLE date counts days from 1899-12-30, and the fraction is the time of day. For negative
// values the fraction still counts forward: -1.25 is day -1 (1899-12-29) plus a quarter day
// (06:00).
TEST(OleDateTime, ConvertsExactlyBothWays) {
    struct Case {
        double ole;
        const char* text;
    };
    // Days 60 and 61 are 1900-02-28 and 1900-03-01, so this calendar has no 1900-02-29.
    const Case cases[] = {
        {0.0, "1899-12-30 00:00:00"},     {1.5, "1899-12-31 12:00:00"},
        {-1.25, "1899-12-29 06:00:00"},   {2.0, "1900-01-01 00:00:00"},
        {60.0, "1900-02-28 00:00:00"},    {61.0, "1900-03-01 00:00:00"},
        {36526.0, "2000-01-01 00:00:00"}, {45000.75, "2023-03-15 18:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COleDateTime(c.ole).Format(), c.text) << c.ole;
        auto parsed = COleDateTime::Parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_DOUBLE_EQ(parsed->m_dt, c.ole) << c.text;
    }
    // Every second of a day survives the round trip through text.
    for (int s = 0; s < 86400; s += 7) {
        COleDateTime t = COleDateTime::FromSeconds(45000LL * 86400 + s);
        EXPECT_EQ(COleDateTime::Parse(t.Format())->ToSeconds(), t.ToSeconds());
    }
    // Rejected inputs: month 13, 30 February, 29 February in a non-leap year, hour 24, other
    // separators, missing seconds, and letters. The empty string is rejected too.
    const char* bad[] = {"",
                         "2024-13-01 00:00:00",
                         "2024-02-30",
                         "2023-02-29 00:00:00",
                         "2024-01-01 24:00:00",
                         "2024/01/01",
                         "2024-01-01 00:00",
                         "abcd-ef-gh"};
    for (const char* text : bad) {
        EXPECT_FALSE(COleDateTime::Parse(text)) << text;
    }
    // 'T' is accepted between date and time, and 2024-02-29 exists because 2024 is a leap year.
    EXPECT_TRUE(COleDateTime::Parse("2024-02-29T23:59:59"));
}

class TabulaTest : public ::testing::Test {
protected:
    // Table structures are registered before the operator, and the database file is written and
    // opened before the table is created in it.
    void SetUp() override {
        m_temp.emplace("zel-tabula");
        dir = m_temp->Root().generic_string();
        CTableStructMgr::Create(&CreateTableStruct);
        ASSERT_EQ(SaveMDBResourceToFile(dir + "/t.db"), 1);
        ASSERT_EQ(conn.Open(dir + "/t.db"), 1);
        op = std::make_unique<CTableOperatorFS_NewsClass>();  // after the structures exist
        op->SetConnection(&conn);
        ASSERT_EQ(op->CreateTable(), 1);
    }
    // Teardown runs in reverse order: the operator before the connection closes, the structures
    // freed after, and the temporary folder removed only once the file is closed.
    void TearDown() override {
        op.reset();
        conn.Close();
        CTableStructMgr::Free();
        m_temp.reset();
    }
    // ChildNum is the id's length, so "c22" gives 3. The Chinese class name carries the id.
    std::unique_ptr<CTableRecordFS_NewsClass> Category(const std::string& id) {
        auto r = std::make_unique<CTableRecordFS_NewsClass>();
        r->Init();
        r->m_ClassID.SetValue(id);
        r->m_ClassCName.SetValue("类" + id);
        r->m_ChildNum.SetValue(static_cast<int>(id.size()));
        return r;
    }
    int Count() {
        CDbRecordSet set;
        op->GetDbOperator().Query("SELECT * FROM FS_NewsClass", set, nullptr);
        return static_cast<int>(set.GetCount());
    }

    // Optional, so the folder is made in SetUp and removed in TearDown after the connection has
    // closed.
    std::optional<zel_test::CTempFolder> m_temp;
    std::string dir;
    CAdoConnection conn;
    std::unique_ptr<CTableOperatorFS_NewsClass> op;
};

// Without a template, the record holds only the selected columns, in select order, typed by their
// values: text as CStrData and integers as CIntData. An unselected column such as ParentID is
// absent, so lookup gives nullptr.
TEST_F(TabulaTest, QueryWithoutTemplateHoldsTheSelectedColumns) {
    ASSERT_EQ(op->Add(*Category("c1")), 1);
    CDbRecordSet set;
    ASSERT_EQ(op->GetDbOperator().Query(
                  "SELECT ClassCName, ChildNum, ID FROM FS_NewsClass WHERE ClassID=?", set, nullptr,
                  {std::string("c1")}),
              1);
    ASSERT_EQ(set.GetCount(), 1u);
    CDbRecord* r = set.GetAt(0);
    ASSERT_EQ(r->GetDataCount(), 3u);
    EXPECT_EQ(r->GetNameAt(0), "ClassCName");
    EXPECT_EQ(dynamic_cast<CStrData*>(r->GetDataByFieldName("ClassCName"))->GetValue(), "类c1");
    EXPECT_EQ(dynamic_cast<CIntData*>(r->GetDataByFieldName("ChildNum"))->GetValue(), 2);
    EXPECT_NE(dynamic_cast<CIntData*>(r->GetDataByFieldName("ID")), nullptr);
    EXPECT_EQ(r->GetDataByFieldName("ParentID"), nullptr);
}

TEST_F(TabulaTest, FailedQueryLeavesTheSetEmpty) {
    ASSERT_EQ(op->Add(*Category("c1")), 1);
    CDbRecordSet set;
    ASSERT_EQ(op->GetDbOperator().Query("SELECT * FROM FS_NewsClass", set, op->GetTemplateRecord()),
              1);
    EXPECT_EQ(set.GetCount(), 1u);
    // The failing query empties a set that held one row. The broken statement also fails on an
    // already empty set.
    EXPECT_EQ(op->GetDbOperator().Query("SELECT * FROM NoSuchTable", set, nullptr), 0);
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(op->GetDbOperator().Query("SELEC broken", set, nullptr), 0);
}

TEST_F(TabulaTest, RowReaderGivesTypedColumnsOfTheBoundRows) {
    for (const char* id : {"c1", "c22", "c333"}) {
        ASSERT_EQ(op->Add(*Category(id)), 1);
    }
    // TOP 2 is translated as in the first test. Excluding c1 and ordering by ID leaves c22 and
    // c333, with ChildNum 3 and 4. The NULL column reads as empty text and 0.
    CDbRowReader rows(&conn,
                      "SELECT TOP 2 ClassCName, ChildNum, NULL FROM FS_NewsClass "
                      "WHERE ClassID <> ? ORDER BY ID",
                      {std::string("c1")});
    std::vector<std::pair<std::string, int64_t>> read;
    while (rows.Next()) {
        EXPECT_FALSE(rows.IsNull(0));
        EXPECT_TRUE(rows.IsNull(2));
        EXPECT_EQ(rows.Text(2), "");
        EXPECT_EQ(rows.Int(2), 0);
        read.emplace_back(rows.Text(0), rows.Int(1));
    }
    EXPECT_FALSE(rows.Failed());
    EXPECT_EQ(read, (std::vector<std::pair<std::string, int64_t>>{{"类c22", 3}, {"类c333", 4}}));
    EXPECT_FALSE(rows.Next());  // stays at the end

    // Dates as the table layer stores them, text; anything else is no date,
    // numbers included (20270501 is no day of the year 2027).
    struct Case {
        const char* value;
        std::optional<double> date;
    };
    // Only quoted text in the stored format becomes a date. A number is rejected even though
    // 45000.75 is a valid OLE value, and so are an invalid day, empty text, NULL and a blob.
    const Case cases[] = {
        {"45000.75", std::nullopt},
        {"20270501", std::nullopt},
        {"'2023-03-15 18:00:00'", 45000.75},
        {"'2023-02-29 00:00:00'", std::nullopt},
        {"''", std::nullopt},
        {"NULL", std::nullopt},
        {"x'00'", std::nullopt},
    };
    for (const Case& c : cases) {
        CDbRowReader row(&conn, std::string("SELECT ") + c.value);
        ASSERT_TRUE(row.Next()) << c.value;
        const std::optional<COleDateTime> date = row.Date(0);
        ASSERT_EQ(date.has_value(), c.date.has_value()) << c.value;
        if (date) {
            EXPECT_DOUBLE_EQ(date->m_dt, *c.date) << c.value;
        }
    }
}

TEST_F(TabulaTest, RowReaderTellsAFailureFromTheEnd) {
    struct Case {
        const char* name;
        std::string sql;
        std::vector<CDbValue> params;
        int rows_before;  // rows read before the failure
    };
    // Failures during preparing, during binding (one value more than placeholders), and while
    // stepping. In the stepping case, abs of the smallest 64-bit integer overflows only on the
    // second row, after row 1 was read. The minimum is written as -9223372036854775807 - 1 because
    // 9223372036854775808 does not fit an integer literal.
    const Case cases[] = {
        {"no such table", "SELECT * FROM NoSuchTable", {}, 0},
        {"not a statement", "SELEC broken", {}, 0},
        {"a value too many", "SELECT ?", {int64_t{1}, int64_t{2}}, 0},
        {"an error while stepping",
         "SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775807 - 1)",
         {},
         1},
    };
    for (const Case& c : cases) {
        CDbRowReader rows(&conn, c.sql, c.params);
        int read = 0;
        while (rows.Next()) {
            ++read;
        }
        EXPECT_TRUE(rows.Failed()) << c.name;
        EXPECT_EQ(read, c.rows_before) << c.name;
    }
    // A connection that was never opened yields no row and reports a failure.
    CAdoConnection closed;
    CDbRowReader none(&closed, "SELECT 1");
    EXPECT_FALSE(none.Next());
    EXPECT_TRUE(none.Failed());
    // An empty result is no failure.
    CDbRowReader empty(&conn, "SELECT * FROM FS_NewsClass");
    EXPECT_FALSE(empty.Next());
    EXPECT_FALSE(empty.Failed());
}

TEST_F(TabulaTest, LastFailureNamesAWriteTheFileRefuses) {
    CAdoConnection reader;
    // Opened read-only (second argument true), so an INSERT is refused with ReadOnly.
    ASSERT_EQ(reader.Open(dir + "/t.db", true), 1);
    EXPECT_EQ(reader.Exec("INSERT INTO FS_NewsClass (ClassID) VALUES ('r')"), 0);
    EXPECT_EQ(reader.GetLastFailure(), DbFailure::ReadOnly);

    // BEGIN IMMEDIATE takes the write lock on conn, so another connection's insert fails with
    // Busy. ROLLBACK releases the lock before conn is used again.
    ASSERT_EQ(conn.Exec("BEGIN IMMEDIATE"), 1);
    CAdoConnection other;
    ASSERT_EQ(other.Open(dir + "/t.db"), 1);
    EXPECT_EQ(other.Exec("INSERT INTO FS_NewsClass (ClassID) VALUES ('o')"), 0);
    EXPECT_EQ(other.GetLastFailure(), DbFailure::Busy);
    ASSERT_EQ(conn.Exec("ROLLBACK"), 1);

    EXPECT_EQ(conn.Exec("INSERT INTO NoSuchTable VALUES (1)"), 0);
    EXPECT_EQ(conn.GetLastFailure(), DbFailure::Other);
}

// A cancelled batch of 50 leaves the table empty. In the second batch the duplicate b7 fails
// alone, and EndBatchAdd still commits the 50 others.
TEST_F(TabulaTest, BatchAddCommitsOrCancelsAsAWhole) {
    ASSERT_EQ(op->BeginBatchAdd(), 1);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(op->BatchAdd(*Category("b" + std::to_string(i))), 1);
    }
    ASSERT_EQ(op->CancelBatchAdd(), 1);
    EXPECT_EQ(Count(), 0);

    ASSERT_EQ(op->BeginBatchAdd(), 1);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(op->BatchAdd(*Category("b" + std::to_string(i))), 1);
    }
    EXPECT_EQ(op->BatchAdd(*Category("b7")), 0);  // a duplicate key fails on its own
    ASSERT_EQ(op->EndBatchAdd(), 1);
    EXPECT_EQ(Count(), 50);

    // An operator that goes away in the middle of a batch leaves nothing.
    {
        // This operator is destroyed while its batch is open. The count stays 50, so the added
        // "gone" row is not kept.
        CTableOperatorFS_NewsClass other;
        other.SetConnection(&conn);
        ASSERT_EQ(other.BeginBatchAdd(), 1);
        ASSERT_EQ(other.BatchAdd(*Category("gone")), 1);
    }
    EXPECT_EQ(Count(), 50);
}

TEST_F(TabulaTest, DeleteTableThenCreate) {
    ASSERT_EQ(op->Add(*Category("c1")), 1);
    ASSERT_EQ(op->DeleteTable(), 1);
    // The second DeleteTable has no table left to delete and returns 0. CreateTable then gives an
    // empty table.
    EXPECT_EQ(op->DeleteTable(), 0);
    ASSERT_EQ(op->CreateTable(), 1);
    EXPECT_EQ(Count(), 0);
}

}  // namespace
