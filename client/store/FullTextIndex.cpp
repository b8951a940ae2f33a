// The full-text index of the articles: its tables, building it, keeping it
// in step with additions and deletions, and searching it.
//
// The index is a contentless FTS5 table keyed by the article's row id; it
// holds the tokens of the title and of the visible text of the body, never
// the text itself. Article ids only grow, so the index notes the last id it
// holds: the import indexes the articles it added in its own transaction,
// and a search first indexes any that another program added. A deleted
// article is noted by a trigger (plain SQL, so that any program may delete)
// and taken out of the index at the next search; until then the search's
// join with the articles hides it. Articles are never changed once stored
// (an import only adds), so nothing follows an update.

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/store/FullTextTokenizer.h"
#include "client/store/MaterialStore.h"
#include "client/store/VisibleText.h"
#include "tabula/DbOperator.h"
#include "tabula/DbRowReader.h"

namespace {
// Raised whenever what the index holds for an article changes (the
// tokenizer, the text extraction, the tables): an index of another version
// is rebuilt.
constexpr int64_t kFullTextVersion = 3;

// The body is the index's first column: a position in the first column is
// stored without the column's number, which for the many tokens of the
// bodies saves two bytes each (about a third of the index). The index keeps
// up to 32 MB of new tokens in memory before it writes them as a segment:
// fewer, larger segments make indexing about twice as fast.
//
// FS_NewsTextTitle indexes the titles alone, with the same tokenizer: the
// title search takes the articles whose titles may hold a Chinese keyword
// from it instead of reading every title.
//
// A deletion copies the article into FS_NewsTextGone.
constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE FS_NewsText USING fts5(Body, Title, content='', tokenize='zel_cjk');"
    "INSERT INTO FS_NewsText(FS_NewsText, rank) VALUES ('hashsize', 33554432);"
    "CREATE VIRTUAL TABLE FS_NewsTextTitle USING fts5(Title, content='', tokenize='zel_cjk');"
    "CREATE TABLE FS_NewsTextState(Name TEXT PRIMARY KEY, Value INTEGER);"
    "CREATE TABLE FS_NewsTextGone(ID INTEGER PRIMARY KEY, Title TEXT, Content TEXT);"
    "CREATE TRIGGER FS_NewsText_Gone AFTER DELETE ON FS_News BEGIN "
    "INSERT OR REPLACE INTO FS_NewsTextGone(ID, Title, Content) "
    "VALUES (old.ID, old.Title, old.Content); END;";

constexpr const char* kDropIndex =
    "DROP TRIGGER IF EXISTS FS_NewsText_Gone;"
    "DROP TABLE IF EXISTS FS_NewsText;"
    "DROP TABLE IF EXISTS FS_NewsTextTitle;"
    "DROP TABLE IF EXISTS FS_NewsTextState;"
    "DROP TABLE IF EXISTS FS_NewsTextGone;";

constexpr const char* kMarkComplete =
    "INSERT OR REPLACE INTO FS_NewsTextState(Name, Value) VALUES ('version', ?)";

constexpr const char* kMarkIndexed =
    "INSERT OR REPLACE INTO FS_NewsTextState(Name, Value) VALUES ('indexed_upto', ?)";

constexpr const char* kIndexArticle =
    "INSERT INTO FS_NewsText(rowid, Body, Title) VALUES (?, ?, ?)";
constexpr const char* kIndexTitle = "INSERT INTO FS_NewsTextTitle(rowid, Title) VALUES (?, ?)";

// Title matches weigh this many times a body match. Ranking costs a
// look-up per hit, which a common term (a frequent pair of characters)
// would pay for most of the library: only the ?3 most recently added
// articles that hold the query, and the ?2 most recently added whose titles
// hold a part of it (?4, from the title index), are ranked. The index gives
// its hits by row id, which grows as articles are added, so that these are
// found without reading the older ones, and the ranking reads only the hits
// from the oldest of them on. The hits are ranked once; those as good as
// the last one the limit lets in all stay in the running, so that the
// newest among equal hits are the ones kept.
constexpr const char* kSearch =
    "WITH window(id) AS MATERIALIZED ("
    "SELECT id FROM (SELECT rowid AS id FROM FS_NewsText WHERE FS_NewsText MATCH ?1 "
    "ORDER BY rowid DESC LIMIT ?3) UNION "
    "SELECT id FROM (SELECT rowid AS id FROM FS_NewsTextTitle WHERE FS_NewsTextTitle MATCH ?4 "
    "ORDER BY rowid DESC LIMIT ?2)), "
    "hits AS MATERIALIZED (SELECT rowid AS id, bm25(FS_NewsText, 1.0, 1000.0) AS r "
    "FROM FS_NewsText WHERE FS_NewsText MATCH ?1 "
    "AND rowid >= (SELECT min(id) FROM window) AND +rowid IN window) "
    "SELECT n.NewsID, n.Title, n.AddDate, n.Content, hits.r FROM hits "
    "JOIN FS_News n ON n.ID = hits.id "
    "WHERE hits.r <= coalesce((SELECT r FROM hits ORDER BY r LIMIT 1 OFFSET ?2 - 1), 1e308) "
    "ORDER BY hits.r, n.AddDate DESC LIMIT ?2";
// A single Chinese character is a prefix of many pairs, which the index
// merges before it gives a first hit; a common one begins most of the
// library's pairs. Such a query first looks at the kCommonWindow newest
// articles: when at least as many of them as the limit hold the character,
// it is common, and the hits are these: the ones whose title holds it,
// then the others, each newest first (ranked -2 and -1). Else the index
// answers.
constexpr int64_t kCommonWindow = 1000;
// Their titles first; a body is read only while it may still be shown.
constexpr const char* kNewestArticles =
    "SELECT ID, NewsID, Title, AddDate FROM FS_News ORDER BY AddDate DESC LIMIT ?";
constexpr const char* kArticleContent = "SELECT Content FROM FS_News WHERE ID = ?";

// How many of the most recently added hits are ranked, at the least.
constexpr int64_t kRankWindow = 2000;
// The limit that stands for none.
constexpr int64_t kNoLimit = int64_t{1} << 40;

// How many articles are indexed between two progress reports.
constexpr int64_t kProgressStep = 256;
// The snippet: characters before the match, characters in all.
constexpr size_t kSnippetLead = 16;
constexpr size_t kSnippetLength = 60;

class CSavepoint {
public:
    CSavepoint(CAdoConnection* conn, const char* name) : m_conn(conn), m_name(name) {
        m_open = m_conn && m_conn->Begin(m_name);
    }
    ~CSavepoint() {
        if (m_open) {
            m_conn->Rollback(m_name);
        }
    }
    CSavepoint(const CSavepoint&) = delete;
    CSavepoint& operator=(const CSavepoint&) = delete;
    bool IsOpen() const { return m_open; }
    bool Commit() {
        m_open = false;
        if (m_conn->Commit(m_name)) {
            return true;
        }
        m_conn->Rollback(m_name);
        return false;
    }

private:
    CAdoConnection* m_conn;
    const char* m_name;
    bool m_open = false;
};

bool IsBlank(std::string_view text, size_t pos, size_t* length) {
    if (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r') {
        *length = 1;
        return true;
    }
    if (text.substr(pos, 3) == "\xE3\x80\x80") {  // ideographic space
        *length = 3;
        return true;
    }
    return false;
}

// The blank-separated parts of a query.
std::vector<std::string> SplitQuery(std::string_view query) {
    std::vector<std::string> parts;
    std::string part;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t length = 0;
        if (IsBlank(query, pos, &length)) {
            if (!part.empty()) {
                parts.push_back(std::move(part));
                part.clear();
            }
            pos += length;
            continue;
        }
        part += query[pos++];
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

bool HasTokens(std::string_view text) {
    bool any = false;
    TokenizeFullText(text, TokenizeFor::Query, [&](const CFullTextToken&) {
        any = true;
        return false;
    });
    return any;
}

// The text folded as the index folds it (letters lower case, full-width
// forms as ASCII), with, for each byte of it, the byte of the text it
// came from.
std::string Fold(std::string_view text, std::vector<size_t>* origin) {
    std::string folded;
    size_t pos = 0;
    while (pos < text.size()) {
        const fulltext_detail::CChar c = fulltext_detail::ReadChar(text, pos);
        const size_t before = folded.size();
        if (c.kind == fulltext_detail::CharKind::Word) {
            AppendUtf8(folded, c.cp);
        } else {
            folded.append(text.substr(pos, c.length));
        }
        if (origin != nullptr) {
            origin->insert(origin->end(), folded.size() - before, pos);
        }
        pos += c.length;
    }
    return folded;
}

// Whether the text holds ASCII or full-width forms (U+FF01-U+FF5E, whose
// UTF-8 begins EF BC or EF BD).
bool NeedsFolding(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 || (c == 0xEF && i + 1 < text.size() &&
                         (static_cast<unsigned char>(text[i + 1]) == 0xBC ||
                          static_cast<unsigned char>(text[i + 1]) == 0xBD))) {
            return true;
        }
    }
    return false;
}

// The start of the character before text[pos].
size_t PreviousChar(std::string_view text, size_t pos) {
    do {
        --pos;
    } while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
    return pos;
}

size_t NextChar(std::string_view text, size_t pos) {
    do {
        ++pos;
    } while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
    return pos;
}

// The index's query for a part of a query: one phrase of its tokens, each
// token quoted (its quotes doubled), so nothing the user types is read as
// search syntax; a single Chinese character is a prefix (it begins a pair
// in the text).
std::string MatchPhrase(std::string_view part) {
    std::string phrase;
    TokenizeFullText(part, TokenizeFor::Query, [&](const CFullTextToken& token) {
        phrase += phrase.empty() ? "\"" : " + \"";
        for (char c : token.text) {
            phrase += c;
            if (c == '"') {
                phrase += '"';
            }
        }
        phrase += IsSingleCjkToken(token.text) ? "\" *" : "\"";
        return true;
    });
    return phrase;
}

// Whether the text is made of Chinese (CJK) characters only.
bool IsAllCjk(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const fulltext_detail::CChar c = fulltext_detail::ReadChar(text, pos);
        if (c.kind != fulltext_detail::CharKind::Cjk) {
            return false;
        }
        pos += c.length;
    }
    return !text.empty();
}

// A short piece of the visible text around the first place a part of the
// query stands, on one line; the beginning of the text when none does.
std::string MakeSnippet(std::string_view visible, const std::vector<std::string>& parts) {
    size_t match = std::string::npos;
    // Folding makes ASCII out of ASCII and full-width forms only: a part
    // without either stands in the text as it stands in the folded text.
    std::vector<const std::string*> folding;
    for (const std::string& part : parts) {
        if (NeedsFolding(part)) {
            folding.push_back(&part);
        } else {
            match = std::min(match, visible.find(part));
        }
    }
    if (!folding.empty()) {
        std::vector<size_t> origin;
        const std::string folded = Fold(visible, &origin);
        for (const std::string* part : folding) {
            const size_t at = folded.find(Fold(*part, nullptr));
            if (at != std::string::npos) {
                match = std::min(match, origin[at]);
            }
        }
    }
    size_t start = 0;
    if (match != std::string::npos) {
        start = match;
        for (size_t n = 0; n < kSnippetLead && start > 0; ++n) {
            start = PreviousChar(visible, start);
        }
    }
    size_t end = start;
    for (size_t n = 0; n < kSnippetLength && end < visible.size(); ++n) {
        end = NextChar(visible, end);
    }
    std::string snippet = start > 0 ? "…" : "";
    bool blank = false;
    for (char c : visible.substr(start, end - start)) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && snippet.size() > (start > 0 ? 3u : 0u)) {
            snippet += ' ';
        }
        blank = false;
        snippet += c;
    }
    if (end < visible.size()) {
        snippet += "…";
    }
    return snippet;
}
// The single Chinese character a query is made of, if it is.
std::optional<std::string> SingleCharacter(const std::vector<std::string>& parts) {
    if (parts.size() != 1) {
        return std::nullopt;
    }
    std::vector<std::string> tokens;
    TokenizeFullText(parts[0], TokenizeFor::Query, [&](const CFullTextToken& token) {
        tokens.emplace_back(token.text);
        return tokens.size() < 2;
    });
    if (tokens.size() != 1 || !IsSingleCjkToken(tokens[0])) {
        return std::nullopt;
    }
    return tokens[0];
}

// The hits of a common character among the newest articles (see
// kCommonWindow); nothing when it is not common there.
std::optional<std::vector<CFullTextHit>> FindCommonCharacter(
    CAdoConnection* conn, const std::string& character, size_t limit,
    const std::vector<std::string>& parts) {
    std::vector<CFullTextHit> titles;
    std::vector<CFullTextHit> bodies;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(conn->GetHandle(), kArticleContent, -1, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> content_of(statement,
                                                                           &sqlite3_finalize);
    // The article's body; nothing when it cannot be read.
    auto read_content = [&](int64_t id) -> std::optional<std::string> {
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_step(statement) != SQLITE_ROW) {
            return std::nullopt;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)))
                    : std::string();
    };
    CDbRowReader row(conn, kNewestArticles, {kCommonWindow});
    while (titles.size() < limit && row.Next()) {
        const bool in_title = row.Text(2).find(character) != std::string::npos;
        std::vector<CFullTextHit>& group = in_title ? titles : bodies;
        if (group.size() >= limit) {
            continue;  // enough to show of this kind; a title match still counts
        }
        const std::optional<std::string> content = read_content(row.Int(0));
        if (!content) {
            return std::nullopt;
        }
        // Only a numeric character reference can show a Chinese character
        // that the markup does not hold as it is.
        if (!in_title && content->find(character) == std::string::npos &&
            content->find("&#") == std::string::npos) {
            continue;
        }
        const std::string visible = ExtractVisibleText(*content);
        if (!in_title && visible.find(character) == std::string::npos) {
            continue;  // only in the markup
        }
        group.push_back({row.Text(1), row.Text(2), row.Date(3).value_or(COleDateTime()),
                         MakeSnippet(visible, parts), in_title ? -2.0 : -1.0});
    }
    if (row.Failed() || titles.size() + bodies.size() < limit) {
        return std::nullopt;
    }
    titles.insert(titles.end(), std::make_move_iterator(bodies.begin()),
                  std::make_move_iterator(bodies.end()));
    titles.resize(limit);
    return titles;
}
}  // namespace

void CMaterialStore::PrepareFullText() {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    if (!handle || !RegisterFullTextTokenizer(handle->GetHandle())) {
        return;
    }
    if (m_access == StoreAccess::ReadOnly) {
        return;
    }
    // A new (empty) store gets its index at once; an older store with
    // articles is indexed at the first full-text search.
    CDbRowReader index(handle.GetConnection(),
                       "SELECT 1 FROM sqlite_master WHERE name='FS_NewsText'");
    if (index.Next() || index.Failed()) {
        return;
    }
    CDbRowReader any(handle.GetConnection(), "SELECT 1 FROM FS_News LIMIT 1");
    if (any.Next() || any.Failed()) {
        return;
    }
    CSavepoint savepoint(handle.GetConnection(), "fulltext_create");
    if (savepoint.IsOpen() && CreateFullTextTables(handle.GetConnection())) {
        savepoint.Commit();
    }
}

bool CMaterialStore::CreateFullTextTables(CAdoConnection* conn) {
    CDbOperator op(conn);
    return conn->Exec(kDropIndex) && conn->Exec(kCreateIndex) &&
           op.Execute(kMarkComplete, {kFullTextVersion});
}

bool CMaterialStore::HasFullTextIndex() {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(),
                     "SELECT Value FROM FS_NewsTextState WHERE Name='version'");
    return row.Next() && row.Int(0) == kFullTextVersion;
}

int CMaterialStore::BuildFullTextIndex(const FullTextProgress& progress, FullTextError* error) {
    FullTextError ignored = FullTextError::None;
    FullTextError& why = error != nullptr ? *error : ignored;
    why = FullTextError::Failed;
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CAdoConnection* conn = handle.GetConnection();
    if (!handle || m_access == StoreAccess::ReadOnly) {
        return 0;
    }
    CSavepoint savepoint(conn, "fulltext_build");
    if (!savepoint.IsOpen() || !CreateFullTextTables(conn)) {
        return 0;
    }
    why = IndexNewArticles(progress);
    if (why != FullTextError::None) {
        return 0;
    }
    if (!savepoint.Commit()) {
        why = FullTextError::Failed;
        return 0;
    }
    return 1;
}

FullTextError CMaterialStore::IndexNewArticles(const FullTextProgress& progress) {
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CAdoConnection* conn = handle.GetConnection();
    int64_t last = 0;
    {
        CDbRowReader mark(conn, "SELECT Value FROM FS_NewsTextState WHERE Name='indexed_upto'");
        if (mark.Next()) {
            last = mark.Int(0);
        } else if (mark.Failed()) {
            return FullTextError::Failed;
        }
    }
    int64_t total = 0;
    if (progress) {
        CDbRowReader count(conn, "SELECT count(*) FROM FS_News WHERE ID > ?", {last});
        if (!count.Next()) {
            return FullTextError::Failed;
        }
        total = count.Int(0);
        if (!progress(0, total)) {
            return FullTextError::Cancelled;
        }
    }
    CDbOperator op(conn);
    int64_t done = 0;
    {
        CDbRowReader row(conn, "SELECT ID, Title, Content FROM FS_News WHERE ID > ? ORDER BY ID",
                         {last});
        while (row.Next()) {
            last = row.Int(0);
            if (!op.Execute(kIndexArticle, {last, ExtractVisibleText(row.Text(2)), row.Text(1)}) ||
                !op.Execute(kIndexTitle, {last, row.Text(1)})) {
                return FullTextError::Failed;
            }
            ++done;
            if (progress && done % kProgressStep == 0 && !progress(done, total)) {
                return FullTextError::Cancelled;
            }
        }
        if (row.Failed()) {
            return FullTextError::Failed;
        }
    }
    if (done > 0 && !op.Execute(kMarkIndexed, {last})) {
        return FullTextError::Failed;
    }
    if (progress) {
        progress(done, done);
    }
    return FullTextError::None;
}

void CMaterialStore::ForgetDeletedArticles() {
    if (m_access == StoreAccess::ReadOnly) {
        return;
    }
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CAdoConnection* conn = handle.GetConnection();
    {
        CDbRowReader any(conn, "SELECT 1 FROM FS_NewsTextGone LIMIT 1");
        if (!any.Next()) {
            return;
        }
    }
    CSavepoint savepoint(conn, "fulltext_forget");
    if (!savepoint.IsOpen()) {
        return;
    }
    CDbOperator op(conn);
    // Only what the index holds can be taken out of it: an article added
    // behind the store's back and deleted before it was indexed is skipped.
    CDbRowReader row(conn,
                     "SELECT ID, Title, Content FROM FS_NewsTextGone WHERE ID <= "
                     "(SELECT Value FROM FS_NewsTextState WHERE Name='indexed_upto')");
    while (row.Next()) {
        if (!op.Execute("INSERT INTO FS_NewsText(FS_NewsText, rowid, Body, Title) "
                        "VALUES ('delete', ?, ?, ?)",
                        {row.Int(0), ExtractVisibleText(row.Text(2)), row.Text(1)}) ||
            !op.Execute("INSERT INTO FS_NewsTextTitle(FS_NewsTextTitle, rowid, Title) "
                        "VALUES ('delete', ?, ?)",
                        {row.Int(0), row.Text(1)})) {
            return;
        }
    }
    if (!row.Failed() && op.Execute("DELETE FROM FS_NewsTextGone")) {
        savepoint.Commit();
    }
}

std::optional<CMaterialStore::CTitleIndexQuery> CMaterialStore::TitleIndexQuery(
    std::string_view keyword) {
    // A run of Chinese characters is in a title exactly where the phrase
    // of its pairs is (or, for one character, a token beginning with it);
    // words of letters are indexed whole and could not find a part of one,
    // and other characters are not indexed at all, so any other keyword is
    // left to the scan of the titles.
    if (!IsAllCjk(keyword) || !HasFullTextIndex()) {
        return std::nullopt;
    }
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CDbRowReader mark(handle.GetConnection(),
                      "SELECT Value FROM FS_NewsTextState WHERE Name='indexed_upto'");
    CTitleIndexQuery query{MatchPhrase(keyword), 0};
    if (mark.Next()) {
        query.indexed_upto = mark.Int(0);
    } else if (mark.Failed()) {
        return std::nullopt;
    }
    return query;
}

std::vector<std::string> CMaterialStore::FullTextTerms(std::string_view query) {
    std::vector<std::string> parts = SplitQuery(query);
    std::erase_if(parts, [](const std::string& part) { return !HasTokens(part); });
    return parts;
}

int CMaterialStore::SearchFullText(std::string_view query, size_t limit,
                                   std::vector<CFullTextHit>& hits, FullTextError* error) {
    FullTextError ignored = FullTextError::None;
    FullTextError& why = error != nullptr ? *error : ignored;
    hits.clear();
    why = FullTextError::None;
    if (SplitQuery(query).empty()) {
        why = FullTextError::EmptyQuery;
        return 0;
    }
    if (!HasFullTextIndex()) {
        why = FullTextError::NoIndex;
        return 0;
    }
    const std::vector<std::string> parts = FullTextTerms(query);
    if (parts.empty()) {
        return 1;  // only punctuation: nothing can hold it as a word
    }
    ForgetDeletedArticles();
    if (m_access != StoreAccess::ReadOnly) {
        // Articles another program added since the last search.
        CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
        CSavepoint savepoint(handle.GetConnection(), "fulltext_catch_up");
        if (savepoint.IsOpen() && IndexNewArticles({}) == FullTextError::None) {
            savepoint.Commit();
        }
    }
    if (const std::optional<std::string> character = SingleCharacter(parts);
        character && limit > 0) {
        CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
        if (auto common = FindCommonCharacter(handle.GetConnection(), *character, limit, parts)) {
            hits = std::move(*common);
            return 1;
        }
    }
    // The parts must all be there; a title that holds any of them is a
    // title match.
    std::string match;
    std::string title_match;
    for (const std::string& part : parts) {
        match += (match.empty() ? "" : " ") + MatchPhrase(part);
        title_match += (title_match.empty() ? "" : " OR ") + MatchPhrase(part);
    }
    const int64_t wanted = limit == 0 ? kNoLimit : static_cast<int64_t>(limit);
    CAdoConnectionHandle handle = m_connectMgr->GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(), kSearch,
                     {match, wanted, std::max(wanted, kRankWindow), title_match});
    std::vector<CFullTextHit> found;
    while (row.Next()) {
        found.push_back({row.Text(0), row.Text(1), row.Date(2).value_or(COleDateTime()),
                         MakeSnippet(ExtractVisibleText(row.Text(3)), parts),
                         static_cast<double>(0)});
        found.back().Rank = row.Double(4);
    }
    if (row.Failed()) {
        why = FullTextError::Failed;
        return 0;
    }
    hits = std::move(found);
    return 1;
}
