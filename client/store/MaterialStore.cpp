#include "client/store/MaterialStore.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "material/StoreFile.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"

namespace {
constexpr const char* kDatabaseFileName = "zozud.dll";
constexpr const char* kCompanionFileName = "zelexam.dll";

// Indexes the store's queries rely on, so that only the title search reads
// the whole article table (and that one reads only the narrow title index).
// The category index also holds the listed columns: a category's listing is
// read from the index alone, never touching the rows and their bodies. It
// replaces a narrower index of earlier stores.
constexpr const char* kStoreIndexes =
    "DROP INDEX IF EXISTS FS_News_ClassID_AddDate;"
    "CREATE INDEX IF NOT EXISTS FS_News_ClassList ON FS_News(ClassID, AddDate, NewsID, Title);"
    "CREATE INDEX IF NOT EXISTS FS_News_AddDate ON FS_News(AddDate);"
    "CREATE INDEX IF NOT EXISTS FS_News_Title ON FS_News(Title);"
    "CREATE INDEX IF NOT EXISTS NewsHouse_HouseDate ON NewsHouse(HouseDate);";

template <class Operator>
int RunQuery(CAdoConnectMgr& mgr, std::string_view sql, CDbRecordSet& set,
             const std::vector<CDbValue>& params = {}) {
    Operator op;
    CAdoConnectionHandle handle = mgr.GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    return op.GetDbOperator().Query(sql, set, op.GetTemplateRecord(), params);
}
}  // namespace

CMaterialStore::CMaterialStore() {
    std::string companion;
    std::string database;
    GetStorePaths(companion, database);
    m_option = std::make_unique<CDatabaseOption>(companion, database);
    m_connectMgr = std::make_unique<CAdoConnectMgr>(1, 3, nullptr);
}

CMaterialStore::CMaterialStore(const std::string& database_path, StoreAccess access)
    : m_ownStore(false), m_access(access) {
    std::filesystem::path companion =
        std::filesystem::path(database_path).parent_path() / kCompanionFileName;
    m_option = std::make_unique<CDatabaseOption>(companion.string(), database_path);
    m_connectMgr = std::make_unique<CAdoConnectMgr>(1, 3, nullptr);
}

CMaterialStore::~CMaterialStore() {
    if (m_connected) {
        Disconnect();
    }
}

void CMaterialStore::GetStorePaths(std::string& companion_path, std::string& database_path) {
    // Without a folder the paths name files at the root, as the platform's
    // own fallback did.
    std::string folder = GetCommonFilesFolder();
    companion_path = folder + "/" + kCompanionFileName;
    database_path = folder + "/" + kDatabaseFileName;
}

bool CMaterialStore::SetAsideDamagedFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return true;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = path + ".damaged-" + stamp;
    for (int n = 1; std::filesystem::exists(target, ec); ++n) {
        target = path + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(path, target, ec);
    if (ec) {
        // Could not keep it (a read-only folder, say): the replacement
        // below will fail too and the user is told.
        std::fprintf(stderr, "cannot move damaged database %s aside: %s\n", path.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

namespace {
// The folder a database path lies in ("." for a bare file name).
std::string FolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Whether the system refuses to let this process create files in the folder.
bool FolderDenied(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) != 0 &&
           (errno == EACCES || errno == EPERM || errno == EROFS);
}

int ReadApplicationId(CAdoConnectMgr& mgr) {
    CAdoConnectionHandle handle = mgr.GetAdoConnectionHandle();
    CDbStatement stmt = handle ? handle->Prepare("PRAGMA application_id") : CDbStatement();
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return 0;
    }
    return sqlite3_column_int(stmt.get(), 0);
}
}  // namespace

int CMaterialStore::Fail(StoreError error, std::string text) {
    m_connectMgr->DisConnect();
    m_error = error;
    m_errorText = std::move(text);
    return 0;
}

int CMaterialStore::Connect() {
    m_error = StoreError::None;
    m_errorText.clear();
    if (!(m_ownStore ? ConnectOwnStore() : ConnectOtherStore())) {
        // The cause is named when it is a lock or a permission, with the file
        // on a second line; everything else keeps the disk message.
        std::string text(kStoreLoadErrorText);
        if (m_error == StoreError::Busy || m_error == StoreError::Denied) {
            text = m_error == StoreError::Busy ? kStoreBusyText : kStoreDeniedText;
            text += "\n";
            text += kStoreFileLinePrefix;
            text += m_option->GetDatabasePath();
        }
        ShowMessageBox(text, kDefaultMessageCaption, MsgIcon::None, MsgButtons::Ok);
        return 0;
    }
    if (m_access != StoreAccess::ReadOnly) {
        CreateTables();
    }
    m_connected = 1;
    return 1;
}

int CMaterialStore::ConnectOwnStore() {
    if (m_connectMgr->ConnectDatabase(*m_option, 0)) {
        return 1;
    }
    DbOpenError why = m_connectMgr->GetLastOpenError();
    const std::string database = m_option->GetDatabasePath();
    // A locked, forbidden or unreadable file is not damaged: it is never
    // replaced, and trying again would only make the user wait. A damaged
    // file that cannot be kept is not deleted either.
    bool retry = false;
    if ((why == DbOpenError::Missing || why == DbOpenError::Damaged) &&
        SetAsideDamagedFile(database)) {
        DeleteFileForce(database);
        SaveMDBResourceToFile(database);
        retry = true;
    }
    if (retry) {
        if (m_connectMgr->ConnectDatabase(*m_option, 0)) {
            return 1;
        }
        if (m_connectMgr->GetLastOpenError() != DbOpenError::Missing) {
            why = m_connectMgr->GetLastOpenError();
        }
    }
    StoreError error = StoreError::Failed;
    if (why == DbOpenError::Busy) {
        error = StoreError::Busy;
    } else if (why == DbOpenError::Denied || FolderDenied(FolderOf(database))) {
        error = StoreError::Denied;
    }
    return Fail(error, m_connectMgr->GetLastOpenErrorText());
}

int CMaterialStore::ConnectOtherStore() {
    const std::string database = m_option->GetDatabasePath();
    const int flags = m_access == StoreAccess::ReadOnly ? CAdoConnectMgr::kConnectReadOnly : 0;
    if (!m_connectMgr->ConnectDatabase(*m_option, flags)) {
        DbOpenError why = m_connectMgr->GetLastOpenError();
        if (why == DbOpenError::Missing) {
            const std::string folder = FolderOf(database);
            std::error_code ec;
            if (!std::filesystem::is_directory(folder, ec)) {
                return Fail(StoreError::FolderMissing, "no folder " + folder);
            }
            if (m_access != StoreAccess::CreateIfMissing) {
                return Fail(StoreError::Missing, m_connectMgr->GetLastOpenErrorText());
            }
            // The folder exists, so nothing but the file itself is created.
            if (!SaveMDBResourceToFile(database)) {
                if (FolderDenied(folder)) {
                    return Fail(StoreError::Denied, std::strerror(EACCES));
                }
                return Fail(StoreError::Failed, "cannot create the file");
            }
            if (m_connectMgr->ConnectDatabase(*m_option, flags)) {
                return 1;
            }
            why = m_connectMgr->GetLastOpenError();
        }
        const std::string& text = m_connectMgr->GetLastOpenErrorText();
        switch (why) {
            case DbOpenError::Damaged:
                return Fail(StoreError::NotAStore, text);
            case DbOpenError::Busy:
                return Fail(StoreError::Busy, text);
            case DbOpenError::Denied:
                return Fail(StoreError::Denied, text);
            case DbOpenError::Missing:
                return Fail(StoreError::Missing, text);
            default:
                return Fail(StoreError::Failed, text);
        }
    }
    // Another program's database is never taken for a store, nor are tables
    // added to it.
    if (ReadApplicationId(*m_connectMgr) != kStoreApplicationId) {
        return Fail(StoreError::NotAStore, "a database of another program");
    }
    return 1;
}

void CMaterialStore::Disconnect() {
    m_connectMgr->DisConnect();
    m_connected = 0;
}

namespace {
// Creates one table; on an existing store this fails without harm.
template <class Operator>
void CreateTableOf(CAdoConnection* connection) {
    Operator op;
    op.SetConnection(connection);
    op.CreateTable();
}
}  // namespace

void CMaterialStore::CreateTables() {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CreateTableOf<CTableOperatorFS_NewsClass>(handle.GetConnection());
    CreateTableOf<CTableOperatorFS_News>(handle.GetConnection());
    CreateTableOf<CTableOperatorNewsHistory>(handle.GetConnection());
    CreateTableOf<CTableOperatorNewsHouse>(handle.GetConnection());
    if (handle) {
        handle->Exec(kStoreIndexes);
    }
}

int CMaterialStore::QueryCategories(CDbRecordSet& set) {
    return RunQuery<CTableOperatorFS_NewsClass>(*m_connectMgr, "SELECT * FROM FS_NewsClass", set);
}

int CMaterialStore::QueryArticlesByClass(std::string_view class_id, CDbRecordSet& set) {
    return RunQuery<CTableOperatorFS_News>(
        *m_connectMgr, "SELECT * FROM FS_News WHERE ClassID=? ORDER BY AddDate DESC", set,
        {std::string(class_id)});
}

int CMaterialStore::SearchArticlesByTitle(std::string_view keyword, CDbRecordSet& set) {
    // The keyword is matched literally ("%" and "_" are no wild cards), over
    // the narrow title index; only matching rows are read whole.
    return RunQuery<CTableOperatorFS_News>(
        *m_connectMgr,
        "SELECT * FROM FS_News WHERE ID IN (SELECT ID FROM FS_News INDEXED BY FS_News_Title "
        "WHERE access_contains(Title, ?)) ORDER BY AddDate DESC",
        set, {std::string(keyword)});
}

int CMaterialStore::QueryArticleById(std::string_view news_id, CDbRecordSet& set) {
    return RunQuery<CTableOperatorFS_News>(*m_connectMgr, "SELECT * FROM FS_News WHERE NewsID=?",
                                           set, {std::string(news_id)});
}

int CMaterialStore::ListArticles(std::string_view sql, std::string_view value,
                                 std::vector<CArticleSummary>& list) {
    list.clear();
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CAdoConnection* connection = handle.GetConnection();
    if (!connection || !connection->IsOpen()) {
        return 0;
    }
    CDbStatement stmt = connection->Prepare(sql);
    if (!stmt || !CAdoConnection::Bind(stmt.get(), {std::string(value)})) {
        return 0;
    }
    auto text = [&](int col) {
        const unsigned char* p = sqlite3_column_text(stmt.get(), col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt.get(), col)))
                 : std::string();
    };
    std::vector<CArticleSummary> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        CArticleSummary& row = rows.emplace_back();
        row.NewsID = text(0);
        row.Title = text(1);
        switch (sqlite3_column_type(stmt.get(), 2)) {
            case SQLITE_FLOAT:
            case SQLITE_INTEGER:
                row.AddDate = COleDateTime(sqlite3_column_double(stmt.get(), 2));
                break;
            case SQLITE_TEXT:
                row.AddDate = COleDateTime::Parse(text(2)).value_or(COleDateTime());
                break;
            default:
                break;
        }
    }
    if (rc != SQLITE_DONE) {
        return 0;
    }
    list = std::move(rows);
    return 1;
}

int CMaterialStore::ListArticlesByClass(std::string_view class_id,
                                        std::vector<CArticleSummary>& list) {
    return ListArticles(
        "SELECT NewsID, Title, AddDate FROM FS_News WHERE ClassID=? ORDER BY AddDate DESC",
        class_id, list);
}

int CMaterialStore::ListArticlesByTitle(std::string_view keyword,
                                        std::vector<CArticleSummary>& list) {
    return ListArticles(
        "SELECT NewsID, Title, AddDate FROM FS_News WHERE ID IN (SELECT ID FROM FS_News "
        "INDEXED BY FS_News_Title WHERE access_contains(Title, ?)) ORDER BY AddDate DESC",
        keyword, list);
}

int CMaterialStore::QueryHistory(CDbRecordSet& set) {
    return RunQuery<CTableOperatorNewsHistory>(*m_connectMgr,
                                               "SELECT * FROM NewsHistory ORDER BY ID", set);
}

int CMaterialStore::QueryFavorites(CDbRecordSet& set) {
    return RunQuery<CTableOperatorNewsHouse>(*m_connectMgr,
                                             "SELECT * FROM NewsHouse ORDER BY HouseDate", set);
}

namespace {
template <class Operator, class Record>
int EditRow(CAdoConnectMgr& mgr, const Record& record, bool add) {
    Operator op;
    CAdoConnectionHandle handle = mgr.GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    return add ? op.Add(record) : op.Delete(record);
}
}  // namespace

int CMaterialStore::AddHistory(const CTableRecordNewsHistory& record) {
    return EditRow<CTableOperatorNewsHistory>(*m_connectMgr, record, true);
}

int CMaterialStore::DeleteHistory(const CTableRecordNewsHistory& record) {
    return EditRow<CTableOperatorNewsHistory>(*m_connectMgr, record, false);
}

int CMaterialStore::AddFavorite(const CTableRecordNewsHouse& record) {
    return EditRow<CTableOperatorNewsHouse>(*m_connectMgr, record, true);
}

int CMaterialStore::DeleteFavorite(const CTableRecordNewsHouse& record) {
    return EditRow<CTableOperatorNewsHouse>(*m_connectMgr, record, false);
}

int CMaterialStore::GetLatestAddDate(DATE* date) {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CDbOperator op(handle.GetConnection());
    CDbRecordSet set;
    if (!op.Query("SELECT TOP 1 AddDate FROM FS_News ORDER BY AddDate DESC", set, nullptr)) {
        return 0;
    }
    *date = 0.0;
    if (!set.IsEmpty()) {
        if (auto* data =
                dynamic_cast<CDatetimeData*>(set.GetAt(0)->GetDataByFieldName("AddDate"))) {
            *date = data->m_value.m_dt;
        }
    }
    return 1;
}

// Merging a downloaded material package into the store.
//
// The local side of an import is one transaction: when any step fails, the
// categories and articles are exactly as they were before. The package's
// articles are read and merged a batch at a time, so a large package never
// sits in memory whole.

namespace {
// Rolls the import back unless it was committed.
class CImportTransaction {
public:
    explicit CImportTransaction(CAdoConnection* conn) : m_conn(conn) {
        m_open = m_conn && m_conn->Begin("package_import");
    }
    ~CImportTransaction() {
        if (m_open) {
            m_conn->Rollback("package_import");
        }
        if (!m_committed && m_conn) {
            // After a failure such as a full disk the engine may have ended
            // the transaction itself and left its journal to be played back
            // at the next read: read once now, so that the store file is
            // restored at once and no journal is left behind for a reader
            // that may not write (zel-store's reading commands).
            m_conn->Exec("SELECT count(*) FROM sqlite_master");
        }
    }
    bool IsOpen() const { return m_open; }
    bool Commit() {
        m_open = false;
        if (m_conn->Commit("package_import")) {
            m_committed = true;
            return true;
        }
        m_conn->Rollback("package_import");
        return false;
    }

private:
    CAdoConnection* m_conn;
    bool m_open = false;
    bool m_committed = false;
};
}  // namespace

namespace {

// Only plain tables of the expected names and columns are read from a
// package: a view, a trigger, a virtual table or a computed column, which
// could make reading it run without end, refuses the package.
bool HasPlainSchema(sqlite3* db) {
    if (db == nullptr) {
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master", -1, &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        auto text = [&](int c) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
            return std::string(t ? t : "");
        };
        const std::string type = text(0);
        std::string sql = text(2);
        for (auto& c : sql) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (type == "view" || type == "trigger" || sql.starts_with("CREATE VIRTUAL")) {
            return false;
        }
    }
    if (rc != SQLITE_DONE) {
        return false;
    }
    struct CExpected {
        const char* table;
        std::vector<const char*> columns;
    };
    const CExpected expected[] = {
        {"FS_NewsClass", {"ClassID", "ClassCName", "ParentID", "ChildNum"}},
        {"FS_News", {"NewsID", "ClassID", "AddDate", "Title", "Content"}},
    };
    for (const auto& t : expected) {
        const std::string sql = std::string("SELECT name, hidden FROM pragma_table_xinfo('") +
                                t.table +
                                "') UNION ALL SELECT type, 0 FROM sqlite_master "
                                "WHERE name = '" +
                                t.table + "' COLLATE NOCASE";
        raw = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return false;
        }
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> info(raw, &sqlite3_finalize);
        std::vector<std::string> names;
        bool table = false;
        while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
            const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
            const std::string name = n ? n : "";
            if (sqlite3_column_int(info.get(), 1) != 0) {
                return false;  // a computed or hidden column
            }
            names.push_back(name);
            table = table || name == "table";
        }
        if (rc != SQLITE_DONE || !table) {
            return false;
        }
        for (const char* column : t.columns) {
            if (std::find(names.begin(), names.end(), column) == names.end()) {
                return false;
            }
        }
    }
    return true;
}

// Why the store refused a write.
ImportError WriteRefusal(CAdoConnection* conn) {
    if (conn == nullptr || conn->GetHandle() == nullptr) {
        return ImportError::Failed;
    }
    switch (sqlite3_extended_errcode(conn->GetHandle()) & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ImportError::StoreBusy;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return ImportError::ReadOnly;
        case SQLITE_FULL:
            return ImportError::DiskFull;
        default:
            return ImportError::Failed;
    }
}

// Free bytes on the disk of a folder; the largest number when unknown.
uint64_t FreeBytesIn(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

int CMaterialStore::ImportPackage(const std::string& package_path, int* article_count) {
    CImportOutcome outcome;
    outcome.package_articles = *article_count;
    int ok = ImportPackage(package_path, &outcome);
    *article_count = outcome.package_articles;
    return ok;
}

int CMaterialStore::ImportPackage(const std::string& package_path, CImportOutcome* outcome) {
    outcome->added = 0;
    outcome->error = ImportError::None;
    auto fail = [outcome](ImportError why) {
        outcome->error = why;
        outcome->added = 0;
        return 0;
    };
    // What killed imports left behind goes first.
    const std::string folder = std::filesystem::path(package_path).parent_path().string();
    RemoveStaleTempFiles(folder.empty() ? "." : folder);

    UncompressError inflate_error = UncompressError::None;
    if (!UncompressFile(package_path, CInflateBounds{}, &inflate_error)) {
        switch (inflate_error) {
            case UncompressError::TooLarge:
                return fail(ImportError::TooLarge);
            case UncompressError::DiskFull:
                return fail(ImportError::DiskFull);
            default:
                return fail(ImportError::NotAPackage);
        }
    }
    // The decrypted copy is about as large as the package.
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(package_path, ec);
    const char* tmp = std::getenv("TMPDIR");
    if (!ec && FreeBytesIn(tmp && *tmp ? tmp : "/tmp") < size + CInflateBounds{}.keep_free) {
        return fail(ImportError::DiskFull);
    }

    CAdoConnection package(nullptr);
    if (!package.ConnectAccess(package_path, true, kPackagePassword, -1)) {
        return fail(ImportError::NotAPackage);
    }
    if (!HasPlainSchema(package.GetHandle())) {
        return fail(ImportError::NotAPackage);
    }
    // The package connection closes on every path from here (destructor).
    CTableOperatorFS_NewsClass classes;
    classes.SetConnection(&package);
    CDbRecordSet categories;
    if (!classes.GetDbOperator().Query("SELECT * FROM FS_NewsClass", categories,
                                       classes.GetTemplateRecord())) {
        return fail(ImportError::NotAPackage);
    }

    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CImportTransaction transaction(handle.GetConnection());
    if (!transaction.IsOpen()) {
        return fail(WriteRefusal(handle.GetConnection()));
    }
    if (!ReplaceCategories(categories)) {
        ImportError why = WriteRefusal(handle.GetConnection());
        return fail(why == ImportError::Failed ? ImportError::NotAPackage : why);
    }
    categories.Clear();

    CTableOperatorFS_News news;
    news.SetConnection(&package);
    CDbRecordSet counted;
    if (!news.GetDbOperator().Query("SELECT count(*) AS n FROM FS_News", counted, nullptr) ||
        counted.IsEmpty()) {
        return fail(ImportError::NotAPackage);
    }
    auto* n = dynamic_cast<CIntData*>(counted.GetAt(0)->GetDataByFieldName("n"));
    if (!n) {
        return fail(ImportError::NotAPackage);
    }
    // The count is the package's, skipped articles included; it is written
    // before the merge and stays written if the merge fails.
    outcome->package_articles = n->GetValue();

    int added = 0;
    bool store_failed = false;
    int merged =
        news.GetDbOperator().QueryInBatches("SELECT * FROM FS_News", news.GetTemplateRecord(),
                                            kImportBatchSize, [&](CDbRecordSet& batch) {
                                                if (AddNewArticles(batch, &added) != 0) {
                                                    return true;
                                                }
                                                store_failed = true;
                                                return false;
                                            });
    if (!merged) {
        ImportError why = WriteRefusal(handle.GetConnection());
        return fail(store_failed && why != ImportError::Failed ? why : ImportError::NotAPackage);
    }
    if (!transaction.Commit()) {
        return fail(WriteRefusal(handle.GetConnection()));
    }
    outcome->added = added;
    return 1;
}

int CMaterialStore::ReplaceCategories(const CDbRecordSet& categories) {
    CTableOperatorFS_NewsClass op;
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    if (!op.DeleteTable() || !op.CreateTable()) {
        return 0;
    }
    op.BeginBatchAdd();
    for (size_t i = 0; i < categories.GetCount(); ++i) {
        auto* record = dynamic_cast<const CTableRecordFS_NewsClass*>(categories.GetAt(i));
        if (!record || !op.BatchAdd(*record)) {
            op.CancelBatchAdd();
            return 0;
        }
    }
    return op.EndBatchAdd();
}

int CMaterialStore::AddNewArticles(CDbRecordSet& articles, int* added) {
    CTableOperatorFS_News op;
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    CDbOperator lookup(handle.GetConnection());
    CDbRecordSet present;
    for (size_t i = 0; i < articles.GetCount(); ++i) {
        auto* record = dynamic_cast<CTableRecordFS_News*>(articles.GetAt(i));
        if (!record) {
            return 0;
        }
        if (!lookup.Query("SELECT ID FROM FS_News WHERE NewsID=?", present, nullptr,
                          {record->m_NewsID.GetValue()})) {
            return 0;
        }
        if (!present.IsEmpty()) {
            continue;  // already stored: never updated by an import
        }
        record->m_Content.SetValue(RewriteContentLinks(record->m_Content.GetValue()));
        if (!op.Add(*record)) {
            return 0;
        }
        if (added != nullptr) {
            ++*added;
        }
    }
    return 1;
}
