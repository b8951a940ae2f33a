// Full-text search figures on a generated library (default 100,000 articles
// of ~4 KB HTML; ZEL_BENCH_ARTICLES scales it), the stores in $BENCH_DIR
// (default /tmp):
//   - adding the articles as the import does, without and with the index;
//   - indexing the whole library from scratch (time, peak memory, in a
//     process of its own);
//   - the index's size against the visible text's, and SQLite's trigram
//     index over the same text;
//   - median query times for 1, 2 and 4 characters (first 200 hits, with
//     snippets), beside a plain instr scan of the bodies and, for 4
//     characters, the trigram index;
//   - the title search (2 characters) on the same library and on one of
//     1,000,000 titles (ZEL_BENCH_TITLES; short bodies), from the title
//     index beside the scan of every title that it replaces, with a check
//     that both give the same articles in the same order.
// The text: Chinese words drawn from a vocabulary of 20,000 words over
// 3,500 characters (both Zipf-distributed), punctuation, paragraphs, bold,
// links, images, a comment now and then. Queries are taken from the
// generated text, so common characters are asked for as often as they occur.
//
//   build/bin/bench_fulltext            all figures
//   build/bin/bench_fulltext --titles   the title search on 1,000,000 titles only
//   build/bin/bench_fulltext --build P  (internal) index the store at P

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ArticleGen.h"
#include "client/store/MaterialStore.h"
#include "client/store/VisibleText.h"
#include "tabula/DbRowReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Ms(Clock::time_point since) {
    return Seconds(since) * 1000.0;
}

// Encodes a code point as three UTF-8 bytes, which is right only for U+0800 to U+FFFF. For
// example, U+4E00 becomes E4 B8 80.
void AppendUtf8(std::string& out, uint32_t cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// A Zipf-distributed index in [0, n).
class CZipf {
public:
    // Builds the cumulative distribution of the weights 1 / (i + 1)^s, scaled so that the last
    // entry is 1. For n = 3 and s = 1, the weights 1, 0.5 and 0.333 give 0.545, 0.818 and 1.0.
    CZipf(size_t n, double s) : m_cdf(n) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
            m_cdf[i] = sum;
        }
        for (double& c : m_cdf) {
            c /= sum;
        }
    }
    size_t operator()(std::mt19937& rng) const {
        // lower_bound finds the first rank whose cumulative share reaches u, so low ranks come up
        // most often. The modulo maps an end position back to 0, which keeps the result below n.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        return static_cast<size_t>(std::lower_bound(m_cdf.begin(), m_cdf.end(), u) -
                                   m_cdf.begin()) %
               m_cdf.size();
    }

private:
    std::vector<double> m_cdf;
};

class CTextGen {
public:
    explicit CTextGen(uint32_t seed) : m_rng(seed), m_chars(3500, 1.0), m_words(20000, 1.0) {
        std::vector<uint32_t> cps(3500);
        for (size_t i = 0; i < cps.size(); ++i) {
            // The 3,500 characters run from U+4E00 in steps of 5 up to U+9257, so each one encodes
            // with a leading byte from E4 to E9, which SampleQueries relies on. The shuffle
            // separates a character's frequency rank from its code point.
            cps[i] = 0x4E00 + static_cast<uint32_t>(i) * 5;
        }
        std::shuffle(cps.begin(), cps.end(), m_rng);
        for (size_t w = 0; w < 20000; ++w) {
            const uint32_t r = m_rng() % 10;
            // r = 0 gives a one-character word, 1-7 give two characters, 8 gives three and 9 gives
            // four, which is 10, 70, 10 and 10 percent.
            const size_t len = r < 1 ? 1 : r < 8 ? 2 : r < 9 ? 3 : 4;
            std::string word;
            for (size_t i = 0; i < len; ++i) {
                AppendUtf8(word, cps[m_chars(m_rng)]);
            }
            m_vocab.push_back(word);
        }
    }
    // Words are joined without separators, so a title is one unbroken run of characters.
    std::string Words(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += m_vocab[m_words(m_rng)];
        }
        return s;
    }
    std::string Html(size_t bytes) {
        std::string b = "<p>";
        size_t words = 0;
        while (b.size() < bytes) {
            b += m_vocab[m_words(m_rng)];
            ++words;
            // Every ninth word gets a comma, and every 27th gets a full stop instead. Then r adds
            // at most one extra per 1000 draws: a paragraph break (8), bold (4), a link (3), an
            // image (2), a comment (1) or an entity with ASCII text (1).
            const uint32_t r = m_rng() % 1000;
            if (words % 9 == 0) {
                b += words % 27 == 0 ? "。" : "，";
            }
            if (r < 8) {
                b += "</p>\n<p>";
            } else if (r < 12) {
                b += "<b>" + Words(2) + "</b>";
            } else if (r < 15) {
                b += "<a href=\"/gwy/" + std::to_string(m_rng() % 100000) + ".html\">" + Words(2) +
                     "</a>";
            } else if (r < 17) {
                b += "<img src=\"/images/" + std::to_string(m_rng() % 1000) + ".jpg\" alt=\"" +
                     Words(1) + "\">";
            } else if (r < 18) {
                b += "<!-- " + Words(1) + " -->";
            } else if (r < 19) {
                b += "&nbsp;2024&amp;2025 ABC";
            }
        }
        return b + "</p>";
    }
    // Exposes the engine so callers draw dates and lengths from the same stream. The generated
    // data therefore depends on the order of these calls.
    std::mt19937& Rng() { return m_rng; }

private:
    std::mt19937 m_rng;
    CZipf m_chars;
    CZipf m_words;
    std::vector<std::string> m_vocab;
};

struct CArticle {
    std::string id, date, title, content;
};

std::vector<CArticle> Generate(int count) {
    // The fixed seed makes every run generate the same library, with titles of 4 to 11 words and
    // bodies of about 4,000 bytes.
    CTextGen gen(42);
    std::vector<CArticle> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "F%08d", i);
        COleDateTime d =
            COleDateTime::FromSeconds(43000LL * 86400 + (gen.Rng()() % (3000LL * 86400)));
        out.push_back({id, d.Format(), gen.Words(4 + gen.Rng()() % 8), gen.Html(4000)});
    }
    return out;
}

// A failed step ends the program with status 1, so printed figures come only from runs that got
// that far.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_fulltext: %s failed\n", what);
        std::exit(1);
    }
}

// Adds the articles as the import does (batches of the import's size, one
// transaction); articles per second.
double AddAsTheImportDoes(const std::string& path, const std::vector<CArticle>& articles,
                          bool with_index) {
    // The file is removed first, so each measurement starts from a new store.
    std::filesystem::remove(path);
    CMaterialStore store(path);
    Check(store.Connect() == 1, "connect");
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    // Without the index, the index trigger and tables are dropped before the clock starts, so both
    // runs time only the adding.
    if (!with_index) {
        Check(handle->Exec("DROP TRIGGER FS_NewsText_Gone; DROP TABLE FS_NewsText;"
                           "DROP TABLE FS_NewsTextState; DROP TABLE FS_NewsTextGone;") == 1,
              "drop index");
    }
    const auto start = Clock::now();
    Check(handle->Begin("bench_import") == 1, "begin");
    CDbRecordSet batch;
    for (size_t i = 0; i < articles.size(); ++i) {
        auto r = std::make_unique<CTableRecordFS_News>();
        r->Init();
        r->m_NewsID.SetValue(articles[i].id);
        // Every article goes to class C0001.
        r->m_ClassID.SetValue("C0001");
        r->m_AddDate.m_value = *COleDateTime::Parse(articles[i].date);
        r->m_Title.SetValue(articles[i].title);
        r->m_Content.SetValue(articles[i].content);
        batch.m_records.push_back(std::move(r));
        // A batch is handed over when it reaches the import's batch size or at the last article,
        // so a final partial batch is added too. All batches share the one transaction.
        if (batch.GetCount() == CMaterialStore::kImportBatchSize || i + 1 == articles.size()) {
            Check(store.AddNewArticles(batch) == 1, "add");
            batch.Clear();
        }
    }
    Check(handle->Commit("bench_import") == 1, "commit");
    // The rate includes the commit.
    return static_cast<double>(articles.size()) / Seconds(start);
}

// Returns the first column of the first row, or -1 when the statement does not prepare or yields
// no row. A NULL value, as from a sum over no rows, reads as 0.
int64_t Scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return v;
}

// Bytes of the tables whose names start with the prefix (dbstat).
int64_t TableBytes(const std::string& path, const std::string& prefix) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // dbstat names tables and indexes, so the prefix takes in every table that starts with it,
    // along with any index named that way. FS_NewsText, for example, also covers FS_NewsTextState,
    // FS_NewsTextGone and FS_NewsTextTitle.
    const std::string sql = "SELECT sum(pgsize) FROM dbstat WHERE name LIKE '" + prefix + "%'";
    const int64_t v = Scalar(db, sql.c_str());
    sqlite3_close(db);
    return v;
}

// The index built from scratch in this process: prints seconds and peak kB.
int BuildOnly(const std::string& path) {
    CMaterialStore store(path, StoreAccess::ReadWrite);
    Check(store.Connect() == 1, "connect");
    const long before = PeakRssKb();
    const auto start = Clock::now();
    Check(store.BuildFullTextIndex() == 1, "build");
    // The line holds seconds, the peak kB before the build and the peak kB after it, in the order
    // that main's fscanf reads them.
    std::printf("%.1f %ld %ld\n", Seconds(start), before, PeakRssKb());
    return 0;
}

// Queries of n CJK characters standing next to each other in the visible
// text of random articles.
std::vector<std::string> SampleQueries(const std::vector<CArticle>& articles, size_t n,
                                       size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    while (out.size() < count) {
        const std::string text = ExtractVisibleText(articles[rng() % articles.size()].content);
        // A random offset on a three-byte boundary. ASCII tags, entities and text shift the byte
        // positions, so the loop below moves forward to the next leading byte.
        size_t pos = (rng() % (text.size() / 3)) * 3;
        // Align to a CJK character: every one is three bytes, starting E4-E9.
        while (pos < text.size() && !(static_cast<unsigned char>(text[pos]) >= 0xE4 &&
                                      static_cast<unsigned char>(text[pos]) <= 0xE9)) {
            ++pos;
        }
        // Too close to the end for n characters, so draw again.
        if (pos + 3 * n > text.size()) {
            continue;
        }
        bool ok = true;
        // Each of the n characters must be CJK, so a run that crosses a comma, full stop or ASCII
        // text is dropped. Drawing goes on until count queries exist, and duplicates are allowed.
        for (size_t i = 0; i < n && ok; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[pos + 3 * i]);
            ok = c >= 0xE4 && c <= 0xE9;
        }
        if (ok) {
            out.push_back(text.substr(pos, 3 * n));
        }
    }
    return out;
}

// Takes a copy, so sorting leaves the caller's order intact. For an even count it returns the
// upper middle, index 2 of 4 values; for 31 values it returns index 15.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// ms and hits are parallel vectors with one entry per query. hits holds doubles so that Median
// applies to both.
struct CTimes {
    std::vector<double> ms;
    std::vector<double> hits;
};

template <class Fn>
CTimes TimeQueries(const std::vector<std::string>& queries, Fn&& run) {
    CTimes t;
    for (const std::string& q : queries) {
        const auto start = Clock::now();
        // Each query is timed on its own, including whatever run does with the rows, such as
        // collecting identifiers.
        const size_t hits = run(q);
        t.ms.push_back(Ms(start));
        t.hits.push_back(static_cast<double>(hits));
    }
    return t;
}

// Counts the rows the statement yields, with arg bound to the first parameter and copied. A
// statement that fails to prepare ends the program.
size_t RunSql(sqlite3* db, const char* sql, const std::string& arg) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++n;
    }
    sqlite3_finalize(st);
    return n;
}

// The scan of every title that the title index replaces (the store's query
// as it stands without the index).
constexpr const char* kTitleScan =
    "SELECT NewsID, Title, AddDate FROM FS_News WHERE ID IN (SELECT ID FROM FS_News "
    "INDEXED BY FS_News_Title WHERE access_contains(Title, ?)) ORDER BY AddDate DESC";

// Runs kTitleScan on the store's own connection and returns the NewsID values, newest AddDate
// first. Failed is checked after the loop, so an error that ends it early is not taken for fewer
// hits.
std::vector<std::string> ScanTitles(CMaterialStore& store, const std::string& keyword) {
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CDbRowReader row(handle.GetConnection(), kTitleScan, {keyword});
    std::vector<std::string> ids;
    while (row.Next()) {
        ids.push_back(row.Text(0));
    }
    Check(!row.Failed(), "title scan");
    return ids;
}

// Keeps identifiers in the order ListArticlesByTitle returns them, so the comparison with
// ScanTitles checks order as well as membership.
std::vector<std::string> ListTitles(CMaterialStore& store, const std::string& keyword) {
    std::vector<CArticleSummary> list;
    Check(store.ListArticlesByTitle(keyword, list) == 1, "title search");
    std::vector<std::string> ids;
    for (const CArticleSummary& a : list) {
        ids.push_back(a.NewsID);
    }
    return ids;
}

// Declared here because ReportTitleSearch and BenchManyTitles call it before its definition.
void Report(const char* what, const CTimes& t);

// The title search with 2-character keywords taken from the titles: the
// store's (from the title index) beside the scan, and whether they agree.
void ReportTitleSearch(CMaterialStore& store, const std::vector<std::string>& keywords) {
    Report("ListArticlesByTitle (title index)", TimeQueries(keywords, [&](const std::string& q) {
               return ListTitles(store, q).size();
           }));
    Report("scan of every title", TimeQueries(keywords, [&](const std::string& q) {
               return ScanTitles(store, q).size();
           }));
    // The agreement check runs each keyword through both searches again, outside the timings.
    size_t same = 0;
    for (const std::string& q : keywords) {
        same += ListTitles(store, q) == ScanTitles(store, q) ? 1 : 0;
    }
    std::printf("  same articles in the same order as the scan: %zu of %zu keywords\n", same,
                keywords.size());
}

// 2-character keywords: the first two characters of every 7919th title.
std::vector<std::string> TitleKeywords(const std::vector<std::string>& titles) {
    std::vector<std::string> out;
    // Picks 31 keywords, stepping by 7919 modulo the title count; with 100 titles the picks are 0,
    // 19, 38 and so on. Six bytes are two three-byte characters, and every generated title has at
    // least four characters.
    for (size_t i = 0; i < 31; ++i) {
        out.push_back(titles[(i * 7919) % titles.size()].substr(0, 6));
    }
    return out;
}

// A store of `count` articles with generated titles and short bodies,
// indexed; the title search over it.
void BenchManyTitles(const std::string& dir, int count) {
    const std::string path = dir + "/titles.db";
    std::filesystem::remove(path);
    std::printf("title search over %d titles (short bodies):\n", count);
    CTextGen gen(7);
    std::vector<std::string> titles;
    titles.reserve(static_cast<size_t>(count));
    {
        CMaterialStore store(path);
        Check(store.Connect() == 1, "connect");
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        // Rows go straight in through SQL rather than AddNewArticles, and the index is then built
        // once over all of them.
        sqlite3* db = handle->GetHandle();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) "
                           "VALUES (?, 'C0001', ?, ?, '<p>正文</p>')",
                           -1, &ins, nullptr);
        for (int i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "T%08d", i);
            const std::string date =
                COleDateTime::FromSeconds(43000LL * 86400 + (gen.Rng()() % (3000LL * 86400)))
                    .Format();
            // The date, then the title length, then the title's words come from the one engine, in
            // this order.
            titles.push_back(gen.Words(4 + gen.Rng()() % 8));
            sqlite3_bind_text(ins, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, date.c_str(), -1, SQLITE_TRANSIENT);
            // titles was reserved to count, so push_back never reallocates and the bound pointer
            // stays valid through the step. id and date are locals and are bound as copies.
            sqlite3_bind_text(ins, 3, titles.back().c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(ins) == SQLITE_DONE, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const auto start = Clock::now();
        Check(store.BuildFullTextIndex() == 1, "build");
        std::printf("  indexed in %.1f s; title index %.1f MB\n", Seconds(start),
                    TableBytes(path, "FS_NewsTextTitle") / 1e6);
    }
    // The writing store was destroyed at the end of the block above, before this read-only one
    // opens the same file.
    CMaterialStore store(path, StoreAccess::ReadOnly);
    Check(store.Connect() == 1, "connect");
    const std::vector<std::string> keywords = TitleKeywords(titles);
    ScanTitles(store, keywords[0]);  // warm the page cache
    ListTitles(store, keywords[0]);
    ReportTitleSearch(store, keywords);
}

void Report(const char* what, const CTimes& t) {
    std::printf("  %-34s median %8.2f ms  max %8.2f ms  (median hits %.0f)\n", what, Median(t.ms),
                Max(t.ms), Median(t.hits));
}
}  // namespace

// The table structures, registered for the program's duration.
struct CTableLibrary {
    // Registers the table structures on construction and frees them on destruction. Copying is
    // deleted so that Free runs once.
    CTableLibrary() { CTableStructMgr::Create(&CreateTableStruct); }
    ~CTableLibrary() { CTableStructMgr::Free(); }
    CTableLibrary(const CTableLibrary&) = delete;
    CTableLibrary& operator=(const CTableLibrary&) = delete;
};

int main(int argc, char** argv) {
    // Constructed first, so the structures exist for every store, in the --build child as well.
    CTableLibrary tables;
    // The child mode is checked before anything else, so the child neither reads the environment
    // nor generates articles.
    if (argc == 3 && std::strcmp(argv[1], "--build") == 0) {
        return BuildOnly(argv[2]);
    }
    const char* titles_env = std::getenv("ZEL_BENCH_TITLES");
    const int title_count = titles_env ? std::atoi(titles_env) : 1000000;
    const char* dir_env = std::getenv("BENCH_DIR");
    const std::string dir = std::string(dir_env ? dir_env : "/tmp") + "/zel-bench-fulltext";
    std::filesystem::create_directories(dir);
    // --titles skips the generated library and runs only the benchmark on title_count titles.
    if (argc == 2 && std::strcmp(argv[1], "--titles") == 0) {
        BenchManyTitles(dir, title_count);
        return 0;
    }
    const char* n_env = std::getenv("ZEL_BENCH_ARTICLES");
    const int count = n_env ? std::atoi(n_env) : 100000;
    const std::string plain = dir + "/plain.db";
    const std::string indexed = dir + "/indexed.db";

    std::printf("generating %d articles...\n", count);
    std::vector<CArticle> articles = Generate(count);
    size_t html_bytes = 0;
    size_t visible_bytes = 0;
    for (const CArticle& a : articles) {
        html_bytes += a.content.size();
        // The visible size counts titles together with bodies, the text that both indexes cover.
        visible_bytes += ExtractVisibleText(a.content).size() + a.title.size();
    }
    std::printf("HTML %.1f MB, visible text (titles and bodies) %.1f MB\n", html_bytes / 1e6,
                visible_bytes / 1e6);

    // plain.db ends up without the index tables and indexed.db with them. Both hold the same
    // articles.
    const double without = AddAsTheImportDoes(plain, articles, false);
    const double with = AddAsTheImportDoes(indexed, articles, true);
    std::printf(
        "import (adding as the import does, one transaction):\n"
        "  without index %8.0f articles/s\n  with index    %8.0f articles/s  (%.0f %%)\n",
        without, with, 100.0 * with / without);

    // Indexing from scratch, in a process of its own for its peak memory.
    const std::string rebuilt = dir + "/rebuilt.db";
    // The rebuild starts from a copy of the store that was filled without the index.
    std::filesystem::copy_file(plain, rebuilt, std::filesystem::copy_options::overwrite_existing);
    // /proc/<pid>/exe starts this same program again with --build, so the child's peak memory
    // reflects the store and the build, not the generated library.
    const std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --build " + rebuilt;
    FILE* child = popen(cmd.c_str(), "r");
    double build_s = 0;
    long base_kb = 0;
    long peak_kb = 0;
    // The child must print all three numbers; otherwise the run ends.
    Check(child && std::fscanf(child, "%lf %ld %ld", &build_s, &base_kb, &peak_kb) == 3,
          "index build");
    pclose(child);
    std::printf("indexing %d articles from scratch: %.1f s, peak memory %.1f MB (%.1f MB before)\n",
                count, build_s, peak_kb / 1024.0, base_kb / 1024.0);

    const int64_t index_bytes = TableBytes(indexed, "FS_NewsText");
    std::printf(
        "index size %.1f MB = %.2f x the visible text; store files: %.1f MB without, "
        "%.1f MB with\n",
        index_bytes / 1e6, static_cast<double>(index_bytes) / visible_bytes,
        std::filesystem::file_size(plain) / 1e6, std::filesystem::file_size(indexed) / 1e6);

    // The trigram index over the same visible text, for comparison.
    const std::string trigram = dir + "/trigram.db";
    std::filesystem::remove(trigram);
    sqlite3* tri = nullptr;
    sqlite3_open(trigram.c_str(), &tri);
    // content='' makes the FTS5 table contentless, holding only the index. FS_News keeps the rows,
    // joined by rowid, which equals ID, which equals position + 1.
    sqlite3_exec(tri,
                 "CREATE TABLE FS_News(ID INTEGER PRIMARY KEY, NewsID TEXT, AddDate TEXT, Title "
                 "TEXT, Content TEXT);"
                 "CREATE VIRTUAL TABLE tri USING fts5(Title, Body, content='', "
                 "tokenize='trigram');",
                 nullptr, nullptr, nullptr);
    {
        const auto start = Clock::now();
        sqlite3_exec(tri, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* idx = nullptr;
        sqlite3_prepare_v2(tri, "INSERT INTO FS_News VALUES (?,?,?,?,?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(tri, "INSERT INTO tri(rowid, Title, Body) VALUES (?,?,?)", -1, &idx,
                           nullptr);
        for (size_t i = 0; i < articles.size(); ++i) {
            const CArticle& a = articles[i];
            sqlite3_bind_int64(ins, 1, static_cast<int64_t>(i + 1));
            sqlite3_bind_text(ins, 2, a.id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 3, a.date.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 4, a.title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 5, a.content.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            // Like the store's index, the trigram table indexes the visible text rather than the
            // HTML.
            const std::string body = ExtractVisibleText(a.content);
            sqlite3_bind_int64(idx, 1, static_cast<int64_t>(i + 1));
            sqlite3_bind_text(idx, 2, a.title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(idx, 3, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(idx);
            sqlite3_reset(idx);
        }
        sqlite3_finalize(ins);
        sqlite3_finalize(idx);
        sqlite3_exec(tri, "COMMIT", nullptr, nullptr, nullptr);
        // The prefix tri takes in the FTS5 shadow tables, whose names start with tri_. The time
        // includes inserting the FS_News rows.
        std::printf(
            "trigram index: built in %.1f s (with the rows), size %.1f MB = %.2f x the "
            "visible text\n",
            Seconds(start), TableBytes(trigram, "tri") / 1e6,
            static_cast<double>(TableBytes(trigram, "tri")) / visible_bytes);
    }

    std::vector<std::vector<std::string>> queries;
    for (size_t n : {1, 2, 4}) {
        // Queries are sampled before the articles are freed, with a separate seed for each length:
        // 1, 2 and 4.
        queries.push_back(SampleQueries(articles, n, 31, static_cast<uint32_t>(n)));
    }
    std::vector<std::string> titles;
    for (const CArticle& a : articles) {
        titles.push_back(a.title);
    }
    // Only the titles are kept; the bodies are released before the timings.
    articles.clear();
    articles.shrink_to_fit();

    CMaterialStore store(indexed, StoreAccess::ReadOnly);
    Check(store.Connect() == 1, "connect");
    sqlite3* scan = nullptr;
    // A plain read-only connection for the instr scan, separate from the store's own.
    sqlite3_open_v2(indexed.c_str(), &scan, SQLITE_OPEN_READONLY, nullptr);
    // Warm the page cache for every contender alike.
    RunSql(scan, "SELECT count(*) FROM FS_News WHERE instr(Content, ?1) > 0", "x");
    RunSql(tri, "SELECT count(*) FROM FS_News WHERE instr(Content, ?1) > 0", "x");

    const size_t sizes[] = {1, 2, 4};
    for (size_t k = 0; k < 3; ++k) {
        std::printf(
            "queries of %zu character(s), %zu queries taken from the text, first 200 "
            "hits:\n",
            sizes[k], queries[k].size());
        Report("full-text index (with snippets)",
               TimeQueries(queries[k], [&](const std::string& q) {
                   std::vector<CFullTextHit> hits;
                   Check(store.SearchFullText(q, 200, hits) == 1, "search");
                   return hits.size();
               }));
        // The scan gets only the first 5 queries, because each one reads every body.
        std::vector<std::string> few(queries[k].begin(), queries[k].begin() + 5);
        Report("instr scan of the bodies", TimeQueries(few, [&](const std::string& q) {
                   return RunSql(scan,
                                 "SELECT NewsID, Title, AddDate FROM FS_News WHERE instr(Content, "
                                 "?1) > 0 ORDER BY AddDate DESC LIMIT 200",
                                 q);
               }));
        // The trigram tokenizer cannot look up fewer than three characters, so only the
        // 4-character queries are compared with it.
        if (sizes[k] >= 3) {
            Report("trigram index", TimeQueries(queries[k], [&](const std::string& q) {
                       // The term is wrapped in double quotes as a phrase. bm25 scores better
                       // matches lower, so the 200 lowest rowids are taken and then joined for
                       // their identifiers, best first.
                       return RunSql(tri,
                                     "WITH h AS (SELECT rowid AS id, bm25(tri) AS r FROM tri "
                                     "WHERE tri MATCH '\"' || ?1 || '\"' ORDER BY r LIMIT 200) "
                                     "SELECT n.NewsID, n.Title, n.AddDate FROM h JOIN FS_News n "
                                     "ON n.ID = h.id ORDER BY h.r",
                                     q);
                   }));
        }
    }
    std::printf("title search over the %d articles, 2 characters:\n", count);
    // The keywords come from the titles of the generated library. The same comparison then runs on
    // a separate store of title_count titles.
    ReportTitleSearch(store, TitleKeywords(titles));
    titles.clear();
    titles.shrink_to_fit();
    BenchManyTitles(dir, title_count);
    sqlite3_close(scan);
    sqlite3_close(tri);
    return 0;
}
