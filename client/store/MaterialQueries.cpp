// The store's reading queries: the categories, the articles of a category
// and of a title search (whole, or as the lines of a listing), one article,
// and the date of the newest one.

#include <string>
#include <vector>

#include "client/store/MaterialStore.h"
#include "tabula/DbRowReader.h"

namespace {
// The articles of a category, newest first.
constexpr std::string_view kClassArticles = "FROM FS_News WHERE ClassID=? ORDER BY AddDate DESC";
// The articles whose title holds the keyword, newest first. The keyword is
// matched literally ("%" and "_" are no wild cards), over the narrow title
// index; only matching rows are read whole.
constexpr std::string_view kTitleArticles =
    "FROM FS_News WHERE ID IN (SELECT ID FROM FS_News INDEXED BY FS_News_Title "
    "WHERE access_contains(Title, ?)) ORDER BY AddDate DESC";
// The same articles, their candidates taken from the full-text index of the
// titles (every title that holds the keyword is among them) and from the
// articles added after the last one it holds; each is then tested as above.
// The rows are visited in the same order (by ID, from the list of
// candidates) and sorted alike, so that articles of the same date come in
// the same order as from the query above.
constexpr std::string_view kTitleArticlesIndexed =
    "FROM FS_News WHERE ID IN (SELECT rowid FROM FS_NewsTextTitle "
    "WHERE FS_NewsTextTitle MATCH ?2 UNION ALL SELECT ID FROM FS_News WHERE ID > ?3) "
    "AND access_contains(Title, ?1) ORDER BY AddDate DESC";

// The same articles with every column, or with the columns of a listing
// only (which the category index holds, so the rows are never read).
std::string WholeArticles(std::string_view from) {
    return "SELECT * " + std::string(from);
}
std::string ListedArticles(std::string_view from) {
    return "SELECT NewsID, Title, AddDate " + std::string(from);
}
}  // namespace

int CMaterialStore::QueryTable(CBaseTableOperator& op, std::string_view sql, CDbRecordSet& set,
                               const std::vector<CDbValue>& params) {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    op.SetConnection(handle.GetConnection());
    return op.GetDbOperator().Query(sql, set, op.GetTemplateRecord(), params);
}

int CMaterialStore::QueryCategories(CDbRecordSet& set) {
    CTableOperatorFS_NewsClass op;
    return QueryTable(op, "SELECT * FROM FS_NewsClass", set);
}

int CMaterialStore::QueryArticlesByClass(std::string_view class_id, CDbRecordSet& set) {
    CTableOperatorFS_News op;
    return QueryTable(op, WholeArticles(kClassArticles), set, {std::string(class_id)});
}

std::pair<std::string_view, std::vector<CDbValue>> CMaterialStore::TitleSearch(
    std::string_view keyword) {
    if (std::optional<CTitleIndexQuery> index = TitleIndexQuery(keyword)) {
        return {kTitleArticlesIndexed,
                {std::string(keyword), std::move(index->match), index->indexed_upto}};
    }
    return {kTitleArticles, {std::string(keyword)}};
}

int CMaterialStore::SearchArticlesByTitle(std::string_view keyword, CDbRecordSet& set) {
    CTableOperatorFS_News op;
    auto [from, params] = TitleSearch(keyword);
    return QueryTable(op, WholeArticles(from), set, params);
}

int CMaterialStore::QueryArticleById(std::string_view news_id, CDbRecordSet& set) {
    CTableOperatorFS_News op;
    return QueryTable(op, "SELECT * FROM FS_News WHERE NewsID=?", set, {std::string(news_id)});
}

int CMaterialStore::ListArticles(std::string_view from, const std::vector<CDbValue>& params,
                                 std::vector<CArticleSummary>& list) {
    list.clear();
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(), ListedArticles(from), params);
    std::vector<CArticleSummary> rows;
    while (row.Next()) {
        rows.push_back({row.Text(0), row.Text(1), row.Date(2).value_or(COleDateTime())});
    }
    if (row.Failed()) {
        return 0;
    }
    list = std::move(rows);
    return 1;
}

int CMaterialStore::ListArticlesByClass(std::string_view class_id,
                                        std::vector<CArticleSummary>& list) {
    return ListArticles(kClassArticles, {std::string(class_id)}, list);
}

int CMaterialStore::ListArticlesByTitle(std::string_view keyword,
                                        std::vector<CArticleSummary>& list) {
    auto [from, params] = TitleSearch(keyword);
    return ListArticles(from, params, list);
}

int CMaterialStore::GetLatestAddDate(std::optional<COleDateTime>* date) {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    // Dates are text and sort as text, newest first; a value that is no date
    // is passed over. The day's rows after the first date read are looked at
    // too, since "2024-05-01T09:00:00" sorts above "2024-05-01 10:00:00".
    CDbRowReader row(handle.GetConnection(),
                     "SELECT AddDate FROM FS_News WHERE typeof(AddDate) = 'text' "
                     "ORDER BY AddDate DESC");
    std::optional<COleDateTime> latest;
    std::string day;
    while (row.Next()) {
        const std::string text = row.Text(0);
        if (latest && text.compare(0, day.size(), day) != 0) {
            break;
        }
        const std::optional<COleDateTime> read = row.Date(0);
        if (read && (!latest || read->ToSeconds() > latest->ToSeconds())) {
            day = latest ? day : text.substr(0, 10);
            latest = read;
        }
    }
    if (row.Failed()) {
        return 0;
    }
    *date = latest;
    return 1;
}

int CMaterialStore::GetLatestAddDate(DATE* date) {
    std::optional<COleDateTime> latest;
    if (!GetLatestAddDate(&latest)) {
        return 0;
    }
    // An empty table, or a newest date that cannot be read, gives day zero.
    *date = latest.value_or(COleDateTime()).m_dt;
    return 1;
}
