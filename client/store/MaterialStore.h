#pragma once
// The client's local material library: where the database lives, its
// connection, and every read and edit the user interface and the material
// update make on it.

#include <memory>
#include <string>
#include <string_view>

#include "client/store/TableRecords.h"
#include "plinth/core/OleDateTime.h"
#include "tabula/AdoConnectMgr.h"
#include "tabula/DbRecordSet.h"

// Shown when a fresh database cannot be opened either.
inline constexpr std::string_view kStoreLoadErrorText =
    "加载数据出错,请检查安装目录是否还有磁盘剩余空间!";

// The password that protects material packages.
inline constexpr std::string_view kPackagePassword = "lmn_arc";

// Why an import failed.
enum class ImportError {
    None,
    NotAPackage,  // not a material package, or a damaged or hostile one
    TooLarge,     // the package's content is past the size bounds
    StoreBusy,    // another program holds the store
    ReadOnly,     // the store cannot be written
    DiskFull,     // no room left on the disk
    Failed,       // anything else
};

// What an import did.
struct CImportOutcome {
    int package_articles = -1;  // articles in the package, present ones included
    int added = 0;              // articles this import added to the store
    ImportError error = ImportError::None;
};

class CMaterialStore {
public:
    // The store in the common program files folder.
    CMaterialStore();
    // A store at another path (tools, tests); the companion file lies beside it.
    explicit CMaterialStore(const std::string& database_path);
    CMaterialStore(const CMaterialStore&) = delete;
    CMaterialStore& operator=(const CMaterialStore&) = delete;
    ~CMaterialStore();

    // The companion and database paths in the common program files folder.
    static void GetStorePaths(std::string& companion_path, std::string& database_path);

    // Opens the database; a missing or damaged file is set aside and replaced
    // by an empty one. Returns 1 when the store is usable, 0 when not (the
    // user has then been told).
    int Connect();
    void Disconnect();
    bool IsConnected() const { return m_connected != 0; }
    void CreateTables();

    // Queries: each replaces the set's contents. Non-zero on success.
    int QueryCategories(CDbRecordSet& set);
    int QueryArticlesByClass(std::string_view class_id, CDbRecordSet& set);
    int SearchArticlesByTitle(std::string_view keyword, CDbRecordSet& set);
    int QueryArticleById(std::string_view news_id, CDbRecordSet& set);
    int QueryHistory(CDbRecordSet& set);
    int AddHistory(const CTableRecordNewsHistory& record);
    int DeleteHistory(const CTableRecordNewsHistory& record);
    int QueryFavorites(CDbRecordSet& set);
    int AddFavorite(const CTableRecordNewsHouse& record);
    int DeleteFavorite(const CTableRecordNewsHouse& record);
    // The newest "AddDate"; 0.0 for an empty article table.
    int GetLatestAddDate(DATE* date);

    // Package import: categories replaced, new articles added.
    int ImportPackage(const std::string& package_path, int* article_count);
    // The same, telling how many articles it added and, on failure, why.
    int ImportPackage(const std::string& package_path, CImportOutcome* outcome);
    int ReplaceCategories(const CDbRecordSet& categories);
    // Adds the articles the store does not hold yet; *added (when given)
    // grows by their number.
    int AddNewArticles(CDbRecordSet& articles, int* added = nullptr);
    // How many package articles are read and merged at a time.
    static constexpr size_t kImportBatchSize = 256;
    // Makes the site-relative image and link addresses of an article absolute
    // on the portal and removes the paging markers.
    static std::string RewriteContentLinks(std::string_view content);

    // The database file this store opened (for tools and messages).
    const std::string& GetDatabasePath() const { return m_option->GetDatabasePath(); }
    CAdoConnectMgr& GetConnectMgr() { return *m_connectMgr; }

private:
    // Moves an unreadable database aside so that nothing of it is lost;
    // false when it is still in place.
    static bool SetAsideDamagedFile(const std::string& path);

    std::unique_ptr<CAdoConnectMgr> m_connectMgr;
    std::unique_ptr<CDatabaseOption> m_option;
    int m_connected = 0;
};
