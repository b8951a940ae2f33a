/*
 * Tests build and read SQLite files here through the sqlite3 C API directly, bypassing the store's
 * code. MakeContentDatabase deletes the file, then runs the table definitions and the caller's
 * statements in one ExecSql call. ExecSql opens or creates the file, runs the statements and
 * returns any error text. QueryInt opens the file read-only and reads one integer. AddArticlesSql
 * only builds SQL text, which callers pass to the other two.
 */
#include "tests/support/ContentDatabase.h"
#include "plinth/core/FileSystem.h"

#include <sqlite3.h>

namespace zel_test {

const char* const kContentTablesSql =
    "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum "
    "INTEGER);"
    "CREATE TABLE FS_News (ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT, "
    "AddDate TEXT, Title TEXT, Content TEXT);";

std::string MakeContentDatabase(const std::filesystem::path& db_path, const std::string& sql) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing.
    std::filesystem::remove(db_path, ec);
    // One text, so the tables exist before the caller's statements that fill them.
    return ExecSql(db_path, kContentTablesSql + sql);
}

std::string ExecSql(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(Utf8FromPath(db_path).c_str(), &db) != SQLITE_OK) {
        // sqlite3_open can leave db null when it cannot allocate; otherwise the handle holds the
        // message and must still be closed.
        std::string error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return error.empty() ? "cannot open" : error;
    }
    char* err = nullptr;
    std::string error;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // sqlite3_exec stops at the first failing statement; the statements before it stay
        // applied.
        error = err ? err : "?";
    }
    sqlite3_free(err);
    sqlite3_close(db);
    return error;
}

int QueryInt(const std::filesystem::path& db_path, const char* sql) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened, the query does not prepare, or it returns no row.
    int value = -1;
    if (sqlite3_open_v2(Utf8FromPath(db_path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        // A writer of another process may hold the file for a moment.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            value = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    // Closed even after a failed open, since the open can still hand back a handle.
    sqlite3_close(db);
    return value;
}

std::string AddArticlesSql(int count, const std::string& id_prefix, const std::string& class_id,
                           const std::string& first_date, const std::string& title,
                           const std::string& content) {
    // The recursive query numbers rows 1 to count, and row i's date is first_date plus i minutes.
    // With count 2, prefix "p%d" and first_date "2024-01-01 00:00:00", the rows are p1 at 00:01:00
    // and p2 at 00:02:00. class_id and content go in unquoted, as SQL expressions.
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(count) +
           ") INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
           "SELECT printf('" +
           id_prefix + "', i), " + class_id +
           ", "
           "strftime('%Y-%m-%d %H:%M:%S', '" +
           first_date + "', printf('+%d minutes', i)), printf('" + title + "', i), " + content +
           " FROM n;";
}

}  // namespace zel_test
