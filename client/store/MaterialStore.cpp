// The store's file and connection: where the database lies, opening it (and
// what is done with a missing, damaged or foreign file), and its tables.
// The queries, the history and favourites, and the package import have
// files of their own.

#include "client/store/MaterialStore.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "material/StoreFile.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/Files.h"
#include "plinth/core/MessageBox.h"
#include "plinth/core/Paths.h"
#include "tabula/DbRowReader.h"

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
        PathFromUtf8(database_path).parent_path() / kCompanionFileName;
    m_option = std::make_unique<CDatabaseOption>(Utf8FromPath(companion), database_path);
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
    if (!std::filesystem::exists(PathFromUtf8(path), ec)) {
        return true;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = path + ".damaged-" + stamp;
    for (int n = 1; std::filesystem::exists(PathFromUtf8(target), ec); ++n) {
        target = path + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(PathFromUtf8(path), PathFromUtf8(target), ec);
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
    std::filesystem::path folder = PathFromUtf8(path).parent_path();
    return folder.empty() ? std::string(".") : Utf8FromPath(folder);
}

// Whether the system refuses to let this process create files in the folder.
bool FolderDenied(const std::string& folder) {
    int err = 0;
    return !FolderWritable(folder, &err) && (err == EACCES || err == EPERM || err == EROFS);
}

int ReadApplicationId(CAdoConnectMgr& mgr) {
    CAdoConnectionHandle handle = mgr.GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(), "PRAGMA application_id");
    return row.Next() ? static_cast<int>(row.Int(0)) : 0;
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
    PrepareFullText();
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
