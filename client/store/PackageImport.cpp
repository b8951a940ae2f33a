// Merging a downloaded material package into the store.
//
// The local side of an import is one transaction: when any step fails, the
// categories and articles are exactly as they were before. The package's
// articles are read and merged a batch at a time, so a large package never
// sits in memory whole.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "client/store/MaterialStore.h"
#include "material/PackageSchema.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/Files.h"
#include "plinth/core/Paths.h"
#include "tabula/DbRowReader.h"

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

// Why the store refused a write.
ImportError WriteRefusal(CAdoConnection* conn) {
    if (conn == nullptr || !conn->IsOpen()) {
        return ImportError::Failed;
    }
    switch (conn->GetLastFailure()) {
        case DbFailure::Busy:
            return ImportError::StoreBusy;
        case DbFailure::ReadOnly:
            return ImportError::ReadOnly;
        case DbFailure::Full:
            return ImportError::DiskFull;
        default:
            return ImportError::Failed;
    }
}

// Free bytes on the disk of a folder; the largest number when unknown.
uint64_t FreeBytesIn(const std::string& folder) {
    return FreeBytesInFolder(folder);
}

// Inflates the downloaded package in place, after removing what killed
// imports left behind, and makes sure the temporary folder has room for the
// decrypted copy (about as large as the package) and the reserve.
ImportError InflatePackage(const std::string& package_path, std::string& reason) {
    const std::string folder = Utf8FromPath(PathFromUtf8(package_path).parent_path());
    RemoveStaleTempFiles(folder.empty() ? "." : folder);

    UncompressError inflate_error = UncompressError::None;
    if (!UncompressFile(package_path, CInflateBounds{}, &inflate_error)) {
        switch (inflate_error) {
            case UncompressError::TooLarge:
                reason = "it would inflate past the size any material package has";
                return ImportError::TooLarge;
            case UncompressError::DiskFull:
                reason = "the disk has no room to inflate it";
                return ImportError::DiskFull;
            case UncompressError::Unreadable:
                reason = "it cannot be read, or its folder cannot be written to inflate it";
                return ImportError::NotAPackage;
            default:
                reason = "it is damaged (its gzip layer is damaged or cut short)";
                return ImportError::NotAPackage;
        }
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(PathFromUtf8(package_path), ec);
    if (!ec && FreeBytesIn(GetTempFolder()) < size + CInflateBounds{}.keep_free) {
        reason = "the temporary folder's disk has no room for its decrypted copy";
        return ImportError::DiskFull;
    }
    return ImportError::None;
}

// Opens the inflated package and reads its categories. Empty when it did,
// else why the package cannot be read.
std::string ReadPackageCategories(CAdoConnection& package, const std::string& package_path,
                                  CDbRecordSet& categories) {
    if (!package.ConnectAccess(package_path, true, kPackagePassword, -1)) {
        const std::string& why = package.GetOpenErrorText();
        if (why.empty()) {
            return "it cannot be opened (no private temporary file can be made)";
        }
        return package.GetOpenError() == DbOpenError::Damaged
                   ? why
                   : "its content is not a database (" + why + ")";
    }
    if (std::string why = CheckPackageSchema(package); !why.empty()) {
        return why;
    }
    CTableOperatorFS_NewsClass classes;
    classes.SetConnection(&package);
    if (!classes.GetDbOperator().Query("SELECT * FROM FS_NewsClass", categories,
                                       classes.GetTemplateRecord())) {
        return "its categories cannot be read (" + package.GetLastError() + ")";
    }
    return {};
}

// The number of articles in the package, present ones included.
std::optional<int> CountPackageArticles(CAdoConnection& package) {
    CDbRowReader row(&package, "SELECT count(*) FROM FS_News");
    if (!row.Next()) {
        return std::nullopt;
    }
    return static_cast<int>(row.Int(0));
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
    outcome->reason.clear();
    auto fail = [outcome](ImportError why, std::string reason = {}) {
        outcome->error = why;
        outcome->added = 0;
        outcome->reason = std::move(reason);
        return 0;
    };
    std::string reason;
    if (ImportError why = InflatePackage(package_path, reason); why != ImportError::None) {
        return fail(why, reason);
    }
    // The package connection closes on every path from here (destructor).
    CAdoConnection package(nullptr);
    CDbRecordSet categories;
    if (reason = ReadPackageCategories(package, package_path, categories); !reason.empty()) {
        return fail(ImportError::NotAPackage, reason);
    }

    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CAdoConnection* store = handle.GetConnection();
    CImportTransaction transaction(store);
    if (!transaction.IsOpen()) {
        return fail(WriteRefusal(store));
    }
    if (!ReplaceCategories(categories)) {
        ImportError why = WriteRefusal(store);
        return fail(why == ImportError::Failed ? ImportError::NotAPackage : why);
    }
    categories.Clear();

    const std::optional<int> count = CountPackageArticles(package);
    if (!count) {
        return fail(ImportError::NotAPackage,
                    "its articles cannot be counted (" + package.GetLastError() + ")");
    }
    // The count is the package's, skipped articles included; it is written
    // before the merge and stays written if the merge fails.
    outcome->package_articles = *count;

    int added = 0;
    if (ImportError why = MergePackageArticles(package, &added); why != ImportError::None) {
        return fail(why,
                    why == ImportError::NotAPackage
                        ? "its articles cannot be read to the end (" + package.GetLastError() + ")"
                        : std::string());
    }
    if (!transaction.Commit()) {
        return fail(WriteRefusal(store));
    }
    outcome->added = added;
    return 1;
}

ImportError CMaterialStore::MergePackageArticles(CAdoConnection& package, int* added) {
    CTableOperatorFS_News news;
    news.SetConnection(&package);
    bool store_failed = false;
    const int merged =
        news.GetDbOperator().QueryInBatches("SELECT * FROM FS_News", news.GetTemplateRecord(),
                                            kImportBatchSize, [&](CDbRecordSet& batch) {
                                                if (AddNewArticles(batch, added) != 0) {
                                                    return true;
                                                }
                                                store_failed = true;
                                                return false;
                                            });
    if (merged) {
        return ImportError::None;
    }
    // A package that cannot be read to its end is no package; a store that
    // refuses the rows says why.
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    const ImportError why = WriteRefusal(handle.GetConnection());
    return store_failed && why != ImportError::Failed ? why : ImportError::NotAPackage;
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
    // The articles added are indexed in the caller's transaction, when the
    // store has its full-text index (an older store is indexed whole at
    // its first full-text search).
    if (HasFullTextIndex() && IndexNewArticles({}) != FullTextError::None) {
        return 0;
    }
    return 1;
}
