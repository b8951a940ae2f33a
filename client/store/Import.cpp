// Merging a downloaded material package into the store.
//
// The local side of an import is one transaction: when any step fails, the
// categories and articles are exactly as they were before. The package's
// articles are read and merged a batch at a time, so a large package never
// sits in memory whole.

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "client/store/MaterialStore.h"
#include "plinth/core/Files.h"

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
