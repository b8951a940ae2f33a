// Merging a downloaded material package into the store.
//
// The local side of an import is one transaction: when any step fails, the
// categories and articles are exactly as they were before. The package's
// articles are read and merged a batch at a time, so a large package never
// sits in memory whole.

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
    }
    bool IsOpen() const { return m_open; }
    bool Commit() {
        m_open = false;
        if (m_conn->Commit("package_import")) {
            return true;
        }
        m_conn->Rollback("package_import");
        return false;
    }

private:
    CAdoConnection* m_conn;
    bool m_open = false;
};
}  // namespace

int CMaterialStore::ImportPackage(const std::string& package_path, int* article_count) {
    UncompressFile(package_path);

    CAdoConnection package(nullptr);
    if (!package.ConnectAccess(package_path, true, kPackagePassword, -1)) {
        return 0;
    }
    // The package connection closes on every path from here (destructor).
    CTableOperatorFS_NewsClass classes;
    classes.SetConnection(&package);
    CDbRecordSet categories;
    if (!classes.GetDbOperator().Query("SELECT * FROM FS_NewsClass", categories,
                                       classes.GetTemplateRecord())) {
        return 0;
    }

    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CImportTransaction transaction(handle.GetConnection());
    if (!transaction.IsOpen() || !ReplaceCategories(categories)) {
        return 0;
    }
    categories.Clear();

    CTableOperatorFS_News news;
    news.SetConnection(&package);
    CDbRecordSet counted;
    if (!news.GetDbOperator().Query("SELECT count(*) AS n FROM FS_News", counted, nullptr) ||
        counted.IsEmpty()) {
        return 0;
    }
    auto* n = dynamic_cast<CIntData*>(counted.GetAt(0)->GetDataByFieldName("n"));
    if (!n) {
        return 0;
    }
    // The count is the package's, skipped articles included; it is written
    // before the merge and stays written if the merge fails.
    *article_count = n->GetValue();

    int merged = news.GetDbOperator().QueryInBatches(
        "SELECT * FROM FS_News", news.GetTemplateRecord(), kImportBatchSize,
        [this](CDbRecordSet& batch) { return AddNewArticles(batch) != 0; });
    if (!merged) {
        return 0;
    }
    return transaction.Commit() ? 1 : 0;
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

int CMaterialStore::AddNewArticles(CDbRecordSet& articles) {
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
    }
    return 1;
}
