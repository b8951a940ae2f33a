#include "server/pack/PackageWriter.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "material/StoreFile.h"
#include "material/TableRecords.h"
#include "plinth/core/Files.h"
#include "tabula/PackageFile.h"

namespace {

// A temporary file that is removed when it goes out of scope.
class CTempFile {
public:
    CTempFile() : m_path(GeneralTempMDBFilePath()) {}
    ~CTempFile() { RemoveTempFile(m_path); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool Compress(const std::string& in_path, const std::string& out_path, std::string* error) {
    CFileBeside temp(out_path, ".package-");
    if (!temp.Made()) {
        *error = "cannot create a file beside " + out_path;
        return false;
    }
    ::fchmod(temp.Fd(), 0644);
    gzFile gz = gzdopen(temp.Fd(), "wb6");
    if (gz) {
        temp.ReleaseFd();  // closed by gzclose from here on
    }
    FILE* in = std::fopen(in_path.c_str(), "rb");
    bool ok = gz && in;
    std::vector<char> buf(256 * 1024);
    while (ok) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = gzwrite(gz, buf.data(), static_cast<unsigned>(n)) == static_cast<int>(n);
    }
    if (in) {
        std::fclose(in);
    }
    if (gz) {
        ok = gzclose(gz) == Z_OK && ok;
    }
    if (!ok || !temp.Commit()) {
        *error = "cannot write " + out_path;
        return false;
    }
    return true;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

int Count(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return n;
}

}  // namespace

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
    std::filesystem::remove(path);
    if (!SaveMDBResourceToFile(path) || !package.Open(path)) {
        return "cannot create the package database";
    }
    CTableStructFS_NewsClass class_struct;
    CTableStructFS_News news_struct;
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

// Copies every category and the articles added after since (and not after
// until, when given) from the content database into the package database.
// Empty on success, else the reason.
std::string CopyMaterial(sqlite3* db, const std::string& content_db, const COleDateTime& since,
                         const std::optional<COleDateTime>& until) {
    sqlite3_stmt* attach = nullptr;
    sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS content", -1, &attach, nullptr);
    sqlite3_bind_text(attach, 1, content_db.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(attach);
    sqlite3_finalize(attach);
    if (rc != SQLITE_DONE) {
        return "cannot open the content database: " + std::string(sqlite3_errmsg(db));
    }
    const char* sql =
        "BEGIN;"
        "INSERT INTO main.FS_NewsClass (ClassID, ClassCName, ParentID, ChildNum) "
        "  SELECT ClassID, ClassCName, ParentID, ChildNum FROM content.FS_NewsClass;";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return "cannot copy the categories: " + std::string(sqlite3_errmsg(db));
    }
    // Oldest first, so that the package's own order is the order of addition.
    sqlite3_stmt* copy = nullptr;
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
    rc = sqlite3_step(copy);
    sqlite3_finalize(copy);
    if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT; DETACH DATABASE content;", nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
        return "cannot copy the articles: " + std::string(sqlite3_errmsg(db));
    }
    return {};
}

}  // namespace

CPackResult WriteMaterialPackage(const std::string& content_db, const COleDateTime& since,
                                 const std::string& out_path, std::string_view password,
                                 const std::optional<COleDateTime>& until) {
    CPackResult result;
    if (!std::filesystem::is_regular_file(content_db)) {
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
    result.categories = Count(db.get(), "SELECT count(*) FROM FS_NewsClass");
    result.articles = Count(db.get(), "SELECT count(*) FROM FS_News");
    db.reset();

    if (!SealPackage(plain.path(), out_path, password, &result.error)) {
        return result;
    }
    result.ok = true;
    return result;
}
