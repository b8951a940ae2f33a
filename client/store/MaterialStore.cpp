#include "client/store/MaterialStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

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
