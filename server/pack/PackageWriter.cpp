/*
 * Builds encrypted, gzip-compressed packages from a SQLite content database, and finds the rows
 * that cannot be packed. WriteMaterialPackage creates a blank package database in a temporary file
 * and attaches the content database to it. It refuses the whole content when CheckContent finds a
 * faulty row; otherwise it copies the categories and the chosen articles in one transaction,
 * counts them and hands the file to SealPackage. SealPackage encrypts into a second temporary file
 * and compresses that into out_path. FindContentFaults and WriteServableContent apply the same
 * per-row rules to every row through CollectFaults, and WriteServableContent also deletes the
 * faulty rows from a backup copy.
 */
#include "server/pack/PackageWriter.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "material/StoreFile.h"
#include "material/TableRecords.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/Files.h"
#include "tabula/PackageFile.h"

namespace {

// A temporary file that is removed when it goes out of scope.
class CTempFile {
public:
    // Callers treat an empty path as a failure to create the file, and the destructor removes the
    // file on every return path of the function that owns it.
    CTempFile() : m_path(GeneralTempMDBFilePath()) {}
    ~CTempFile() { RemoveTempFile(m_path); }
    // Copying is deleted so that exactly one object removes the file.
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Gzip-compresses in_path at level 6 into a file beside out_path. That file is committed only when
// every read, every write and the final gzclose succeeded, so out_path never holds a partial
// archive. Returns false with the reason in error.
bool Compress(const std::string& in_path, const std::string& out_path, std::string* error) {
    CFileBeside temp(out_path, ".package-");
    if (!temp.Made()) {
        *error = "cannot create a file beside " + out_path;
        return false;
    }
    // Permissions are set on the descriptor before gzdopen takes it over: owner read-write,
    // everyone else read-only.
    SetFdMode(temp.Fd(), 0644);
    gzFile gz = gzdopen(temp.Fd(), "wb6");
    if (gz) {
        // Once gzdopen owns the descriptor, temp must not close it as well. If gzdopen failed,
        // temp keeps the descriptor and ok is false below.
        temp.ReleaseFd();  // closed by gzclose from here on
    }
    FILE* in = OpenStdioFile(in_path, "rb");
    // A failed open on either side skips the copy loop but still falls through to the cleanup
    // below.
    bool ok = gz && in;
    std::vector<char> buf(256 * 1024);
    while (ok) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        // fread returns 0 both at end of file and on error, and ferror tells the two apart, so a
        // clean end keeps ok true.
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        // gzwrite returns the number of uncompressed bytes it took, so anything short of n is a
        // failure. A 256 KiB buffer fits easily in unsigned.
        ok = gzwrite(gz, buf.data(), static_cast<unsigned>(n)) == static_cast<int>(n);
    }
    if (in) {
        std::fclose(in);
    }
    if (gz) {
        // gzclose writes the last compressed block and the gzip trailer, so its result decides
        // success too. It runs even after an earlier failure, so the stream is freed and the
        // descriptor closed.
        ok = gzclose(gz) == Z_OK && ok;
    }
    // Short-circuit evaluation means Commit is reached only when ok is true; otherwise the file
    // beside is never committed.
    if (!ok || !temp.Commit()) {
        *error = "cannot write " + out_path;
        return false;
    }
    return true;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Returns the first column of the first row of a one-value query as an int, or -1 when the
// statement cannot be prepared or yields no row.
int Count(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int(stmt, 0);
    }
    // sqlite3_finalize does nothing when prepare failed and left stmt null.
    sqlite3_finalize(stmt);
    return n;
}

}  // namespace

// The encrypted image lives only in a temporary file that CTempFile removes on every return; only
// the compressed result reaches out_path.
bool SealPackage(const std::string& plain_db, const std::string& out_path,
                 std::string_view password, std::string* error) {
    CTempFile sealed;
    if (sealed.path().empty()) {
        *error = "cannot create a temporary file";
        return false;
    }
    if (!EncryptPackageImage(plain_db, sealed.path(), password, error)) {
        return false;
    }
    return Compress(sealed.path(), out_path, error);
}

namespace {

// Makes the blank package database at the path with the categories' and the
// articles' tables; the table layer makes them, so they are the store's own.
// Empty on success, else the reason.
std::string CreatePackageTables(const std::string& path) {
    CAdoConnection package;
    std::filesystem::remove(PathFromUtf8(path));
    if (!SaveMDBResourceToFile(path) || !package.Open(path)) {
        return "cannot create the package database";
    }
    CTableStructFS_NewsClass class_struct;
    CTableStructFS_News news_struct;
    // Both operators share the one connection, so both tables land in the same package file, the
    // category table first.
    CBaseTableOperator classes;
    classes.Init(&class_struct, nullptr);
    classes.SetConnection(&package);
    CBaseTableOperator news;
    news.Init(&news_struct, nullptr);
    news.SetConnection(&package);
    if (!classes.CreateTable() || !news.CreateTable()) {
        return "cannot create the package tables";
    }
    return {};
}

struct StmtCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtCloser>;

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    // A NULL column comes back as a null pointer and becomes the empty string.
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A value of a row as the operator would look for it.
std::string Shown(sqlite3_stmt* stmt, int column) {
    // For example, NULL gives NULL, the text abc gives "abc" with quotes, and the integer 7 gives
    // 7. A text key and a number with the same digits therefore read differently, both in messages
    // and as keys in CollectFaults.
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_TEXT:
            return "\"" + ColumnText(stmt, column) + "\"";
        default:
            return ColumnText(stmt, column);
    }
}

// Whether the value is an AddDate of the documented form "YYYY-MM-DD
// HH:MM:SS" and a day of the calendar: articles are chosen by comparing that
// text, and the client reads nothing else.
bool IsDocumentedDate(sqlite3_stmt* stmt, int column) {
    // Only TEXT qualifies, so an integer, real or NULL AddDate is rejected even if it would format
    // as a date.
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
        return false;
    }
    const std::string text = ColumnText(stmt, column);
    // For example, 2024-01-31 08:00:00 is 19 characters long with the space at index 10.
    return text.size() == 19 && text[10] == ' ' && COleDateTime::Parse(text).has_value();
}

// The first row the query finds, told by `describe`, with the number of
// further rows; empty when there is none.
std::string FirstFault(sqlite3* db, const char* sql, const std::vector<std::string>& params,
                       const std::function<std::string(sqlite3_stmt*)>& describe) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        return "cannot read the content database: " + std::string(sqlite3_errmsg(db));
    }
    Statement stmt(raw);
    for (size_t i = 0; i < params.size(); ++i) {
        // Parameters are bound as text, in order, to ?1, ?2 and so on; SQLITE_TRANSIENT makes
        // SQLite keep its own copy of each.
        sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    std::string first;
    int more = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::string fault = describe(raw);
        // Rows that describe accepts are skipped and are not counted.
        if (fault.empty()) {
            continue;
        }
        if (first.empty()) {
            first = std::move(fault);
        } else {
            ++more;
        }
    }
    // A step error wins over any fault already found, so a table read only in part is never
    // reported as a single faulty row.
    if (rc != SQLITE_DONE) {
        return "cannot read the content database: " + std::string(sqlite3_errmsg(db));
    }
    if (!first.empty() && more > 0) {
        // For example, three faulty rows give the first description followed by (and 2 more such
        // rows); exactly two give (and 1 more such row).
        first += " (and " + std::to_string(more) + " more such row" + (more > 1 ? "s" : "") + ")";
    }
    return first;
}

// What is wrong with an article row read with kArticleColumns, by the rules
// of every package: its date, its key, the size of its key, category and
// title. Empty when nothing is.
constexpr const char* kArticleColumns =
    "NewsID, length(NewsID), length(ClassID), length(Title), AddDate";

// Column 4 is AddDate and column 0 the NewsID in the kArticleColumns layout.
std::string ArticleDateFault(sqlite3_stmt* row) {
    if (IsDocumentedDate(row, 4)) {
        return {};
    }
    return "the article NewsID " + Shown(row, 0) + " has the AddDate " + Shown(row, 4) +
           ", which is not a date of the form YYYY-MM-DD HH:MM:SS";
}

std::string ArticleSizeFault(sqlite3_stmt* row) {
    const std::string article = "the article NewsID " + Shown(row, 0);
    // length() of an empty string is 0, so an empty NewsID counts as missing just as NULL does,
    // and the message cannot name the row.
    if (sqlite3_column_type(row, 0) == SQLITE_NULL || sqlite3_column_int(row, 1) == 0) {
        return "an article has no NewsID";
    }
    // The checks stop at the first failure, in this order: NewsID, then ClassID, then title. For
    // example, a 51-character NewsID reports "is 51 characters long; a NewsID has at most 50".
    if (sqlite3_column_int(row, 1) > kMaxKeyChars) {
        return article + " is " + std::to_string(sqlite3_column_int(row, 1)) +
               " characters long; a NewsID has at most " + std::to_string(kMaxKeyChars);
    }
    if (sqlite3_column_int(row, 2) > kMaxKeyChars) {
        return article + " has a ClassID of " + std::to_string(sqlite3_column_int(row, 2)) +
               " characters; a ClassID has at most " + std::to_string(kMaxKeyChars);
    }
    if (sqlite3_column_int(row, 3) > kMaxTitleChars) {
        return article + " has a title of " + std::to_string(sqlite3_column_int(row, 3)) +
               " characters; a title has at most " + std::to_string(kMaxTitleChars);
    }
    return {};
}

// The same for a category row read with kCategoryColumns.
constexpr const char* kCategoryColumns =
    "ClassID, length(ClassID), length(ClassCName), length(ParentID)";

std::string CategoryFault(sqlite3_stmt* row) {
    const std::string category = "the category ClassID " + Shown(row, 0);
    if (sqlite3_column_type(row, 0) == SQLITE_NULL || sqlite3_column_int(row, 1) == 0) {
        return "a category has no ClassID";
    }
    // Columns 1 to 3 hold the lengths of ClassID, ClassCName and ParentID, and names is indexed by
    // the same number, which leaves its first entry unused. A NULL ClassCName or ParentID has a
    // NULL length, which reads as 0 and passes.
    for (int column = 1; column <= 3; ++column) {
        if (sqlite3_column_int(row, column) > kMaxKeyChars) {
            static const char* const names[] = {"", "ClassID", "ClassCName", "ParentID"};
            return category + " has a " + names[column] + " of " +
                   std::to_string(sqlite3_column_int(row, column)) +
                   " characters; it has at most " + std::to_string(kMaxKeyChars);
        }
    }
    return {};
}

// The rows of the attached content database that cannot go into a package,
// the first named; empty when every row can. Every article's date is
// checked (a date that is no date cannot be told to fall in the range); of
// the articles in the range, the key, the title and the category must fit
// the store's columns, and no NewsID may come twice; every category must fit
// and no ClassID come twice.
std::string CheckContent(sqlite3* db, const std::string& since,
                         const std::optional<std::string>& until) {
    const std::string dates =
        std::string("SELECT ") + kArticleColumns + " FROM content.FS_News ORDER BY rowid";
    std::string why = FirstFault(db, dates.c_str(), {}, ArticleDateFault);
    if (!why.empty()) {
        return why;
    }
    // The bounds are compared as text with AddDate, which orders correctly only because every date
    // was just checked to have the fixed form, whose text sorts in time order.
    std::vector<std::string> range = {since};
    // Since is excluded and until included, the same range the WHERE clause in CopyMaterial uses
    // when it copies.
    std::string in_range = "AddDate > ?1";
    if (until) {
        range.push_back(*until);
        in_range += " AND AddDate <= ?2";
    }
    const std::string articles = std::string("SELECT ") + kArticleColumns +
                                 " FROM content.FS_News WHERE " + in_range + " ORDER BY rowid";
    why = FirstFault(db, articles.c_str(), range, ArticleSizeFault);
    if (!why.empty()) {
        return why;
    }
    // Duplicates count only inside the range, so a NewsID repeated outside it does not block this
    // package.
    const std::string twice = "SELECT NewsID, count(*) FROM content.FS_News WHERE " + in_range +
                              " GROUP BY NewsID HAVING count(*) > 1";
    why = FirstFault(db, twice.c_str(), range, [](sqlite3_stmt* row) {
        return "the NewsID " + Shown(row, 0) + " is given to " +
               std::to_string(sqlite3_column_int(row, 1)) + " articles; each needs its own";
    });
    if (!why.empty()) {
        return why;
    }
    const std::string categories =
        std::string("SELECT ") + kCategoryColumns + " FROM content.FS_NewsClass ORDER BY rowid";
    // Every category is copied, so every category is checked, with no range.
    why = FirstFault(db, categories.c_str(), {}, CategoryFault);
    if (!why.empty()) {
        return why;
    }
    return FirstFault(db,
                      "SELECT ClassID, count(*) FROM content.FS_NewsClass GROUP BY ClassID "
                      "HAVING count(*) > 1",
                      {}, [](sqlite3_stmt* row) {
                          return "the ClassID " + Shown(row, 0) + " is given to " +
                                 std::to_string(sqlite3_column_int(row, 1)) +
                                 " categories; each needs its own";
                      });
}

// Every row of one table that breaks a rule (describe) or repeats the key of
// an earlier good row, appended to faults. Empty on success, else the reason.
std::string CollectFaults(sqlite3* db, const char* table, const char* columns,
                          const std::vector<std::string (*)(sqlite3_stmt*)>& rules,
                          const char* repeated, std::vector<CContentFault>* faults) {
    // rowid is appended as the last column, so the rules still find their columns at the usual
    // indices, and rowid_column locates rowid whatever columns holds.
    const std::string sql =
        std::string("SELECT ") + columns + ", rowid FROM " + table + " ORDER BY rowid";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return "cannot read the content database: " + std::string(sqlite3_errmsg(db));
    }
    Statement stmt(raw);
    const int rowid_column = sqlite3_column_count(raw) - 1;
    std::set<std::string> keys;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::string why;
        // Rules run in order and the first non-empty reason is kept.
        for (const auto rule : rules) {
            if (why = rule(raw); !why.empty()) {
                break;
            }
        }
        // Only rows that pass every rule claim their key, so the first good row with a key is kept
        // and later ones are reported. A faulty earlier row claims nothing. Keys compare as Shown
        // text, so the integer 7 and the text 7 are different keys.
        if (why.empty() && !keys.insert(Shown(raw, 0)).second) {
            why = std::string("the ") + repeated + " " + Shown(raw, 0) +
                  " is given to an earlier row too; each needs its own";
        }
        if (!why.empty()) {
            // Faults are appended, so one list can gather several tables.
            faults->push_back({std::string(table), sqlite3_column_int64(raw, rowid_column), why});
        }
    }
    if (rc != SQLITE_DONE) {
        return "cannot read the content database: " + std::string(sqlite3_errmsg(db));
    }
    return {};
}

// Every fault of an open content database; empty on success, else the reason.
std::string CollectContentFaults(sqlite3* db, std::vector<CContentFault>* faults) {
    // Articles are collected before categories, and a read error in the first table stops before
    // the second.
    faults->clear();
    std::string why = CollectFaults(db, "FS_News", kArticleColumns,
                                    {ArticleDateFault, ArticleSizeFault}, "NewsID", faults);
    if (why.empty()) {
        why =
            CollectFaults(db, "FS_NewsClass", kCategoryColumns, {CategoryFault}, "ClassID", faults);
    }
    return why;
}

std::unique_ptr<sqlite3, DbCloser> OpenContent(const std::string& path, int flags,
                                               std::string* error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // sqlite3_open_v2 can return a handle even when it fails; wrapping the handle at once means it
    // is closed on every return.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK) {
        *error = "cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory");
        return nullptr;
    }
    // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

// Copies every category and the articles added after since (and not after
// until, when given) from the content database into the package database.
// Empty on success, else the reason.
std::string CopyMaterial(sqlite3* db, const std::string& content_db, const COleDateTime& since,
                         const std::optional<COleDateTime>& until) {
    sqlite3_stmt* attach = nullptr;
    // The content file is attached to the package connection under the schema name content, which
    // every query in CheckContent and below depends on.
    sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS content", -1, &attach, nullptr);
    sqlite3_bind_text(attach, 1, content_db.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(attach);
    sqlite3_finalize(attach);
    if (rc != SQLITE_DONE) {
        return "cannot open the content database: " + std::string(sqlite3_errmsg(db));
    }
    if (std::string why =
            CheckContent(db, since.Format(), until ? std::optional(until->Format()) : std::nullopt);
        !why.empty()) {
        return why + "; nothing was packed";
    }
    // This BEGIN opens the transaction that the COMMIT after the article copy closes, so
    // categories and articles are committed together.
    const char* sql =
        "BEGIN;"
        "INSERT INTO main.FS_NewsClass (ClassID, ClassCName, ParentID, ChildNum) "
        "  SELECT ClassID, ClassCName, ParentID, ChildNum FROM content.FS_NewsClass;";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return "cannot copy the categories: " + std::string(sqlite3_errmsg(db));
    }
    // Oldest first, so that the package's own order is the order of addition.
    sqlite3_stmt* copy = nullptr;
    // ?2 IS NULL lets one statement serve both cases: without until, parameter 2 stays unbound,
    // SQLite treats an unbound parameter as NULL, and the upper bound drops out.
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO main.FS_News (NewsID, ClassID, AddDate, Title, Content) "
                           "SELECT NewsID, ClassID, AddDate, Title, Content FROM content.FS_News "
                           "WHERE AddDate > ?1 AND (?2 IS NULL OR AddDate <= ?2) "
                           "ORDER BY AddDate, rowid",
                           -1, &copy, nullptr) != SQLITE_OK) {
        return "cannot read the articles: " + std::string(sqlite3_errmsg(db));
    }
    std::string since_text = since.Format();
    sqlite3_bind_text(copy, 1, since_text.c_str(), -1, SQLITE_TRANSIENT);
    if (until) {
        sqlite3_bind_text(copy, 2, until->Format().c_str(), -1, SQLITE_TRANSIENT);
    }
    // A single step runs the whole INSERT ... SELECT.
    rc = sqlite3_step(copy);
    sqlite3_finalize(copy);
    // Detaching releases the content file before the package is counted and sealed.
    if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT; DETACH DATABASE content;", nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
        return "cannot copy the articles: " + std::string(sqlite3_errmsg(db));
    }
    return {};
}

}  // namespace

// Each failure leaves ok false with the reason in error and returns at once; CTempFile removes the
// plain package database in every case.
CPackResult WriteMaterialPackage(const std::string& content_db, const COleDateTime& since,
                                 const std::string& out_path, std::string_view password,
                                 const std::optional<COleDateTime>& until) {
    CPackResult result;
    if (!std::filesystem::is_regular_file(PathFromUtf8(content_db))) {
        result.error = "no content database at " + content_db;
        return result;
    }
    CTempFile plain;
    if (plain.path().empty()) {
        result.error = "cannot create a temporary file";
        return result;
    }
    result.error = CreatePackageTables(plain.path());
    if (!result.error.empty()) {
        return result;
    }
    std::unique_ptr<sqlite3, DbCloser> db;
    {
        sqlite3* raw = nullptr;
        // Opened without SQLITE_OPEN_CREATE, so the file must already exist from
        // CreatePackageTables.
        int rc = sqlite3_open_v2(plain.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        db.reset(raw);
        if (rc != SQLITE_OK) {
            result.error = "cannot open the package database";
            return result;
        }
    }
    result.error = CopyMaterial(db.get(), content_db, since, until);
    if (!result.error.empty()) {
        return result;
    }
    // Count gives -1 if a query fails, and that value is reported as it stands.
    result.categories = Count(db.get(), "SELECT count(*) FROM FS_NewsClass");
    result.articles = Count(db.get(), "SELECT count(*) FROM FS_News");
    // The connection is closed before sealing, so the encrypted file holds everything written.
    db.reset();

    if (!SealPackage(plain.path(), out_path, password, &result.error)) {
        return result;
    }
    result.ok = true;
    return result;
}

bool FindContentFaults(const std::string& content_db, std::vector<CContentFault>* faults,
                       std::string* error) {
    // faults is cleared first, so it is empty on every early return.
    faults->clear();
    if (!std::filesystem::is_regular_file(PathFromUtf8(content_db))) {
        *error = "no content database at " + content_db;
        return false;
    }
    // Opened read-only, so checking never changes the content database.
    const auto db = OpenContent(content_db, SQLITE_OPEN_READONLY, error);
    if (!db) {
        return false;
    }
    *error = CollectContentFaults(db.get(), faults);
    return error->empty();
}

bool WriteServableContent(const std::string& content_db, const std::string& out_db,
                          std::vector<CContentFault>* left_out, std::string* error) {
    left_out->clear();
    // Any earlier out_db is removed so the backup starts from an empty file.
    std::filesystem::remove(PathFromUtf8(out_db));
    const auto source = OpenContent(content_db, SQLITE_OPEN_READONLY, error);
    if (!source) {
        return false;
    }
    const auto copy = OpenContent(out_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!copy) {
        return false;
    }
    // One consistent state of the content, whatever is written to it meanwhile.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (backup == nullptr) {
        *error = "cannot copy the content database: " + std::string(sqlite3_errmsg(copy.get()));
        return false;
    }
    // -1 copies every page in one step. The backup is finished whatever the result, to free it,
    // and the step's result alone decides success.
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        *error = "cannot copy the content database: " + std::string(sqlite3_errstr(step));
        return false;
    }
    *error = CollectContentFaults(copy.get(), left_out);
    if (!error->empty()) {
        return false;
    }
    // All deletions happen inside one transaction that the COMMIT below closes.
    sqlite3_exec(copy.get(), "BEGIN", nullptr, nullptr, nullptr);
    for (const CContentFault& fault : *left_out) {
        // fault.table is always one of the two literal table names CollectContentFaults passes,
        // which is why it can be spliced into the SQL text.
        const std::string sql = "DELETE FROM " + fault.table + " WHERE rowid = ?1";
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(copy.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            *error = "cannot leave rows out: " + std::string(sqlite3_errmsg(copy.get()));
            return false;
        }
        Statement stmt(raw);
        sqlite3_bind_int64(raw, 1, fault.rowid);
        if (sqlite3_step(raw) != SQLITE_DONE) {
            *error = "cannot leave rows out: " + std::string(sqlite3_errmsg(copy.get()));
            return false;
        }
    }
    if (sqlite3_exec(copy.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = "cannot leave rows out: " + std::string(sqlite3_errmsg(copy.get()));
        return false;
    }
    return true;
}
