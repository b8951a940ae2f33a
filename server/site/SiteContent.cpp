/*
 * Reads categories and articles from an SQLite content database for the site. Each query method
 * builds its SQL, then hands it to Query, which opens a fresh read-only connection, binds
 * parameters through a callback, and passes each row to a second callback that fills the result.
 * Apart from the database path, nothing is kept between calls. Article queries select NewsID,
 * ClassID, AddDate and Title as columns 0 to 3, which ArticleRow turns into a CSiteArticle, and
 * add Content as column 4 where it is needed. Open, prepare and step failures throw
 * std::runtime_error.
 */
#include "server/site/SiteContent.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A NULL column gives an empty string. Taking the length from sqlite3_column_bytes keeps text with
// embedded zero bytes whole.
std::string Column(sqlite3_stmt* s, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, i)))
                : std::string();
}

// Runs one statement on a read-only connection; `bind` binds its
// parameters, `row` takes each row.
void Query(const std::filesystem::path& path, const char* sql,
           const std::function<void(sqlite3_stmt*)>& bind,
           const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3* raw = nullptr;
    // The handle is wrapped before the result is checked, because SQLite can return a connection
    // even when opening fails, and that connection still has to be closed.
    const int open_rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (open_rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // Waits up to two seconds for a lock held by a writer before a step fails as busy.
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* stmt_raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot read the material: ") +
                                 sqlite3_errmsg(db.get()));
    }
    // Declared after db, so the statement is finalized before the connection closes, including
    // when row throws.
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(stmt_raw);
    if (bind) {
        bind(stmt.get());
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        row(stmt.get());
    }
    if (rc != SQLITE_DONE) {
        throw std::runtime_error(std::string("cannot read the material: ") +
                                 sqlite3_errmsg(db.get()));
    }
}

CSiteArticle ArticleRow(sqlite3_stmt* s) {
    return CSiteArticle{Column(s, 0), Column(s, 1), Column(s, 2), Column(s, 3)};
}

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string_view need not outlive the
    // call and need not end in a zero byte.
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Ends in a space so that clauses can be appended directly.
constexpr const char* kArticleColumns = "SELECT NewsID, ClassID, AddDate, Title FROM FS_News ";
}  // namespace

// Keeps only the path; each query opens its own connection.
CSiteContent::CSiteContent(std::filesystem::path content_db) : m_db(std::move(content_db)) {}

std::vector<CSiteCategory> CSiteContent::Categories() const {
    std::vector<CSiteCategory> out;
    Query(m_db, "SELECT ClassID, ClassCName, ParentID FROM FS_NewsClass ORDER BY ClassID", {},
          [&](sqlite3_stmt* s) {
              out.push_back({Column(s, 0), Column(s, 1), Column(s, 2)});
          });
    return out;
}

std::vector<CSiteArticle> CSiteContent::Latest(size_t limit) const {
    std::vector<CSiteArticle> out;
    // AddDate ties are broken by ID, newest first.
    const std::string sql = std::string(kArticleColumns) + "ORDER BY AddDate DESC, ID DESC LIMIT ?";
    Query(
        m_db, sql.c_str(),
        [&](sqlite3_stmt* s) {
            // A limit of 0 binds -1, which SQLite takes as no limit at all.
            sqlite3_bind_int64(s, 1, limit == 0 ? -1 : static_cast<sqlite3_int64>(limit));
        },
        [&](sqlite3_stmt* s) { out.push_back(ArticleRow(s)); });
    return out;
}

std::vector<CSiteArticle> CSiteContent::InCategory(std::string_view class_id) const {
    std::vector<CSiteArticle> out;
    const std::string sql =
        std::string(kArticleColumns) + "WHERE ClassID = ? ORDER BY AddDate DESC, ID DESC";
    Query(
        m_db, sql.c_str(), [&](sqlite3_stmt* s) { BindText(s, 1, class_id); },
        [&](sqlite3_stmt* s) { out.push_back(ArticleRow(s)); });
    return out;
}

std::vector<CSiteArticle> CSiteContent::TitleContains(std::string_view text) const {
    std::vector<CSiteArticle> out;
    // Empty text returns no articles without running a query.
    if (text.empty()) {
        return out;
    }
    // instr compares bytes: no pattern characters to escape.
    const std::string sql =
        std::string(kArticleColumns) + "WHERE instr(Title, ?) > 0 ORDER BY AddDate DESC, ID DESC";
    Query(
        m_db, sql.c_str(), [&](sqlite3_stmt* s) { BindText(s, 1, text); },
        [&](sqlite3_stmt* s) { out.push_back(ArticleRow(s)); });
    return out;
}

namespace {
// The text of the first link to `href` in the HTML, its tags left out.
std::string LinkText(std::string_view html, std::string_view href) {
    const size_t at = html.find(href);
    // The opening tag ends at the first ">" after the href; each not-found position passes on as
    // npos, so a missing href, ">" or "</a" gives an empty string.
    const size_t open_end = at == std::string_view::npos ? at : html.find('>', at);
    const size_t close = open_end == std::string_view::npos ? open_end : html.find("</a", open_end);
    if (close == std::string_view::npos) {
        return std::string();
    }
    std::string text;
    bool in_tag = false;
    // Drops anything between "<" and ">": "<a href=\"x\"><b>Get</b> it</a>" gives "Get it".
    // Entities are kept as written.
    for (const char c : html.substr(open_end + 1, close - open_end - 1)) {
        if (c == '<' || c == '>') {
            in_tag = c == '<';
        } else if (!in_tag) {
            text += c;
        }
    }
    return text;
}
}  // namespace

std::vector<std::pair<CSiteArticle, std::string>> CSiteContent::LinkingTo(
    std::string_view path) const {
    std::vector<std::pair<CSiteArticle, std::string>> out;
    if (path.empty()) {
        return out;
    }
    // Both quoting styles are searched, with parameters ?1 and ?2 bound to the two forms.
    const std::string double_quoted = "href=\"" + std::string(path) + "\"";
    const std::string single_quoted = "href='" + std::string(path) + "'";
    const std::string sql =
        "SELECT NewsID, ClassID, AddDate, Title, Content FROM FS_News "
        "WHERE instr(Content, ?1) > 0 OR instr(Content, ?2) > 0 "
        "ORDER BY AddDate DESC, ID DESC";
    Query(
        m_db, sql.c_str(),
        [&](sqlite3_stmt* s) {
            BindText(s, 1, double_quoted);
            BindText(s, 2, single_quoted);
        },
        [&](sqlite3_stmt* s) {
            const std::string content = Column(s, 4);
            // The double-quoted form is tried first. An article is still returned with empty text
            // when its link has no closing "</a".
            std::string text = LinkText(content, double_quoted);
            if (text.empty()) {
                text = LinkText(content, single_quoted);
            }
            out.emplace_back(ArticleRow(s), std::move(text));
        });
    return out;
}

std::optional<std::pair<CSiteArticle, std::string>> CSiteContent::Article(
    std::string_view news_id) const {
    std::optional<std::pair<CSiteArticle, std::string>> out;
    Query(
        m_db,
        "SELECT NewsID, ClassID, AddDate, Title, Content FROM FS_News WHERE NewsID = ? LIMIT 1",
        [&](sqlite3_stmt* s) { BindText(s, 1, news_id); },
        [&](sqlite3_stmt* s) { out.emplace(ArticleRow(s), Column(s, 4)); });
    // Stays empty when no article has that NewsID; LIMIT 1 keeps a single row.
    return out;
}
