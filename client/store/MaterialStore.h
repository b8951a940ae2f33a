#pragma once
// The client's local material library: where the database lives, its
// connection, and every read and edit the user interface and the material
// update make on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "material/PackagePassword.h"
#include "material/TableRecords.h"
#include "plinth/core/OleDateTime.h"
#include "tabula/AdoConnectMgr.h"
#include "tabula/DbRecordSet.h"

// Shown when a fresh database cannot be opened either.
inline constexpr std::string_view kStoreLoadErrorText =
    "加载数据出错,请检查安装目录是否还有磁盘剩余空间!";
// Shown, above a line naming the file, when another program holds the store
// locked, and when the store may not be read and written.
inline constexpr std::string_view kStoreBusyText =
    "加载数据出错,资料库正被另一个程序使用,请关闭该程序后再运行知行匣!";
inline constexpr std::string_view kStoreDeniedText =
    "加载数据出错,没有读写资料库的权限,请检查资料库文件及其目录的权限!";
inline constexpr std::string_view kStoreFileLinePrefix = "资料库文件:";

// How a store at a path given by a tool or a test is opened. Such a store is
// never set aside or replaced, and its folder is never created: only the
// client's own store, at its own place, is.
enum class StoreAccess {
    ReadOnly,         // an existing store; nothing is written to the file
    ReadWrite,        // an existing store
    CreateIfMissing,  // an existing store, or a new one where no file is (in an existing folder)
};

// Why Connect failed.
enum class StoreError {
    None,
    Missing,        // no file at the path
    FolderMissing,  // the folder of the path does not exist
    NotAStore,      // a file that is not a store (not a database, or another program's)
    Busy,           // locked by another program
    Denied,         // no permission to read or write the file or its folder
    Failed,         // anything else (a full disk, an I/O error)
};

// One line of an article listing: the columns a list shows and the id. The
// body is read when the article is opened (QueryArticleById).
struct CArticleSummary {
    std::string NewsID;
    std::string Title;
    COleDateTime AddDate;
};

// One article found by the full-text search.
struct CFullTextHit {
    std::string NewsID;
    std::string Title;
    COleDateTime AddDate;
    std::string Snippet;  // a short piece of the visible text around the first match
    double Rank = 0;      // BM25, lower is better; title matches weigh most
};

// Why a full-text search found nothing to show.
enum class FullTextError {
    None,
    EmptyQuery,  // nothing but blanks was asked for
    NoIndex,     // the store has no full-text index yet (BuildFullTextIndex makes it)
    Cancelled,   // the indexing was cancelled
    Failed,      // the store refused the statement
};

// Told how far indexing is (articles done, articles in all); returns false
// to cancel.
using FullTextProgress = std::function<bool(int64_t done, int64_t total)>;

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
    std::string reason;  // why it was refused, in a sentence for the operator
};

class CMaterialStore {
public:
    // The store in the common program files folder.
    CMaterialStore();
    // A store at another path (tools, tests); the companion file lies beside it.
    explicit CMaterialStore(const std::string& database_path,
                            StoreAccess access = StoreAccess::CreateIfMissing);
    CMaterialStore(const CMaterialStore&) = delete;
    CMaterialStore& operator=(const CMaterialStore&) = delete;
    ~CMaterialStore();

    // The companion and database paths in the common program files folder.
    static void GetStorePaths(std::string& companion_path, std::string& database_path);

    // Opens the database. The client's own store: a missing or damaged file
    // is set aside and replaced by an empty one. A store at another path is
    // opened as its access says. When the store cannot be used the user is
    // told why (a lock, a permission, else the disk) and GetConnectError
    // keeps the cause. Returns 1 when the store is usable, 0 when not.
    int Connect();
    StoreError GetConnectError() const { return m_error; }
    // The system's words for the failure (for tools).
    const std::string& GetConnectErrorText() const { return m_errorText; }
    void Disconnect();
    bool IsConnected() const { return m_connected != 0; }
    void CreateTables();

    // Queries: each replaces the set's contents. Non-zero on success.
    int QueryCategories(CDbRecordSet& set);
    int QueryArticlesByClass(std::string_view class_id, CDbRecordSet& set);
    int SearchArticlesByTitle(std::string_view keyword, CDbRecordSet& set);
    int QueryArticleById(std::string_view news_id, CDbRecordSet& set);
    // The listings of a category and of a title search, in the order of the
    // queries above, without the articles' bodies. Each replaces the list's
    // contents; on failure the list is left empty.
    int ListArticlesByClass(std::string_view class_id, std::vector<CArticleSummary>& list);
    int ListArticlesByTitle(std::string_view keyword, std::vector<CArticleSummary>& list);
    // Full-text search over the titles and the visible text of the articles:
    // the articles holding every blank-separated part of the query (letters
    // in either case, full-width forms as ASCII), best first: BM25 with
    // title matches above body matches, then newest first. Only the 2,000
    // most recently added articles holding the query (`limit` when larger)
    // and the `limit` most recently added whose titles hold a part of it
    // are ranked. A single Chinese character that at least `limit` of the
    // 1,000 newest articles hold is listed from those: title matches first
    // (rank -2), then the others (rank -1), each newest first. At most
    // `limit` hits (all when 0, everything ranked). The query is text,
    // never search syntax. Replaces the list; 0 on failure, the reason in
    // *error when given.
    int SearchFullText(std::string_view query, size_t limit, std::vector<CFullTextHit>& hits,
                       FullTextError* error = nullptr);
    // The parts of a query that a hit holds (for highlighting them).
    static std::vector<std::string> FullTextTerms(std::string_view query);
    // Whether the full-text index is there and complete. A store made before
    // it, or whose index is damaged, has none until BuildFullTextIndex.
    bool HasFullTextIndex();
    // Indexes every article afresh, in one transaction: a cancelled or failed
    // run leaves the store as it was. Needs a writable store.
    int BuildFullTextIndex(const FullTextProgress& progress = {}, FullTextError* error = nullptr);
    int QueryHistory(CDbRecordSet& set);
    int AddHistory(const CTableRecordNewsHistory& record);
    int DeleteHistory(const CTableRecordNewsHistory& record);
    int QueryFavorites(CDbRecordSet& set);
    int AddFavorite(const CTableRecordNewsHouse& record);
    int DeleteFavorite(const CTableRecordNewsHouse& record);
    // The newest "AddDate"; 0.0 for an empty article table.
    int GetLatestAddDate(DATE* date);
    // The same; nothing for an empty article table or a newest date that
    // cannot be read.
    int GetLatestAddDate(std::optional<COleDateTime>* date);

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
    // Runs a query of the operator's table into the set, with the values as
    // parameters.
    int QueryTable(CBaseTableOperator& op, std::string_view sql, CDbRecordSet& set,
                   const std::vector<CDbValue>& params = {});
    // The listing of the articles a query selects ("FROM ..."), with the
    // values as its parameters.
    int ListArticles(std::string_view from, const std::vector<CDbValue>& params,
                     std::vector<CArticleSummary>& list);
    // The title search's "FROM ..." and parameters: from the title index
    // when it can answer the keyword, else over every title.
    std::pair<std::string_view, std::vector<CDbValue>> TitleSearch(std::string_view keyword);
    // Where the title index can take the candidates of a title search: the
    // index's query for the keyword, and the last article it holds.
    struct CTitleIndexQuery {
        std::string match;
        int64_t indexed_upto = 0;
    };
    std::optional<CTitleIndexQuery> TitleIndexQuery(std::string_view keyword);
    // Adds the package's articles the store does not hold yet, a batch at a
    // time, counting them in *added.
    ImportError MergePackageArticles(CAdoConnection& package, int* added);
    // Moves an unreadable database aside so that nothing of it is lost;
    // false when it is still in place.
    static bool SetAsideDamagedFile(const std::string& path);
    // Registers the full-text tokenizer on the open connection and, on a
    // writable store without articles, creates the (empty) index.
    void PrepareFullText();
    // Creates the index's tables on the connection (inside a transaction).
    static bool CreateFullTextTables(CAdoConnection* conn);
    // Indexes the articles added after the last one the index holds (inside
    // a transaction of the caller's).
    FullTextError IndexNewArticles(const FullTextProgress& progress);
    // Takes the articles deleted since the last search out of the index.
    void ForgetDeletedArticles();
    int ConnectOwnStore();
    int ConnectOtherStore();
    int Fail(StoreError error, std::string text);

    std::unique_ptr<CAdoConnectMgr> m_connectMgr;
    std::unique_ptr<CDatabaseOption> m_option;
    int m_connected = 0;
    bool m_ownStore = true;
    StoreAccess m_access = StoreAccess::ReadWrite;
    StoreError m_error = StoreError::None;
    std::string m_errorText;
};
