// Store figures on a generated library of 100,000 articles (titles of 10-40
// Chinese characters, ~4 KB HTML bodies, 500 categories):
//   - batch loading through the table layer against a bare prepared insert;
//   - title search with a two-character keyword, listing a category of 1,000
//     articles, the newest date (medians from Google Benchmark);
//   - peak memory of listing a category of 10,000 articles.
// The store lives in $BENCH_DIR (default /tmp); ZEL_BENCH_ARTICLES scales it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ArticleGen.h"
#include "client/store/MaterialStore.h"
#include "plinth/core/Files.h"

namespace {

// Elapsed wall time in seconds since the given point, read from the steady clock so that changes
// to the system clock cannot skew a rate.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Rows per second through BeginBatchAdd / BatchAdd / EndBatchAdd.
double LoadThroughStore(const std::string& path, const std::vector<CGenArticle>& rows) {
    // Each load starts from an empty file rather than adding rows to those of an earlier run.
    std::filesystem::remove(path);
    CMaterialStore store(path);
    if (!store.Connect()) {
        std::abort();
    }
    // The operator borrows the store's own connection, so the rows go into the tables and indexes
    // the store created on Connect.
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_News op;
    op.SetConnection(handle.GetConnection());
    // One record is initialised once and reused, with all five fields overwritten for every row.
    CTableRecordFS_News r;
    r.Init();
    // The clock starts after the store is open, so creating the schema is not counted in the rate.
    auto start = std::chrono::steady_clock::now();
    op.BeginBatchAdd();
    for (const CGenArticle& a : rows) {
        r.m_NewsID.SetValue(a.id);
        r.m_ClassID.SetValue(a.cls);
        // The date goes in as a parsed date value, whereas the bare insert binds the generator's
        // text as it is.
        r.m_AddDate.m_value = *COleDateTime::Parse(a.date);
        r.m_Title.SetValue(a.title);
        r.m_Content.SetValue(a.content);
        if (!op.BatchAdd(r)) {
            std::abort();
        }
    }
    // EndBatchAdd lies inside the timed span, so whatever finishing the batch costs is part of the
    // rate.
    op.EndBatchAdd();
    // For example, 100,000 rows in 2.0 s give 50,000 rows/s.
    return rows.size() / Seconds(start);
}

// Rows per second of a bare prepared insert into the same schema.
double LoadBare(const std::string& path, const std::vector<CGenArticle>& rows) {
    std::filesystem::remove(path);
    {
        // The store goes out of scope at the closing brace, before the raw SQLite connection below
        // opens the same file.
        CMaterialStore store(path);  // the same tables and indexes
        if (!store.Connect()) {
            std::abort();
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
                       "(?,?,?,?,?)",
                       -1, &stmt, nullptr);
    // The timer starts before BEGIN and the rate is taken after COMMIT, so the transaction's start
    // and commit are counted, as Begin/EndBatchAdd are on the store side.
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const CGenArticle& a : rows) {
        // SQLITE_STATIC binds without a copy: the strings in rows outlive the step, and every
        // column is bound again for the next row.
        sqlite3_bind_text(stmt, 1, a.id.data(), static_cast<int>(a.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, a.cls.data(), static_cast<int>(a.cls.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, a.date.data(), static_cast<int>(a.date.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, a.title.data(), static_cast<int>(a.title.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 5, a.content.data(), static_cast<int>(a.content.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            std::abort();
        }
        // The reset lets the same prepared statement run again for the next row.
        sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The rate is taken before finalize and close, so closing the file is not counted.
    double rate = rows.size() / Seconds(start);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rate;
}

// Set in main before the store is loaded and before any benchmark runs; OpenStore reads it on
// first use.
std::string g_storePath;

struct OpenStore {
    OpenStore() : store(g_storePath) {
        if (!store.Connect()) {
            std::abort();
        }
    }
    CMaterialStore store;
};

// The function-local static opens the store once, on the first call from any benchmark, and all
// three benchmarks and their repetitions then share that connection.
OpenStore& Shared() {
    static OpenStore open;
    return open;
}

void BM_SearchTwoChineseCharacters(benchmark::State& state) {
    size_t found = 0;
    for (auto _ : state) {
        CDbRecordSet set;
        if (!Shared().store.SearchArticlesByTitle(kBenchKeyword, set)) {
            state.SkipWithError("search failed");
        }
        // Only the last iteration's count is kept, and it is reported as the "records" counter.
        found = set.GetCount();
        benchmark::DoNotOptimize(set);
    }
    state.counters["records"] = static_cast<double>(found);
}

void BM_ListCategoryOf1000(benchmark::State& state) {
    size_t found = 0;
    for (auto _ : state) {
        CDbRecordSet set;
        Shared().store.QueryArticlesByClass("C0001", set);
        found = set.GetCount();
        benchmark::DoNotOptimize(set);
    }
    state.counters["records"] = static_cast<double>(found);
}

void BM_LatestAddDate(benchmark::State& state) {
    for (auto _ : state) {
        DATE d = 0;
        Shared().store.GetLatestAddDate(&d);
        benchmark::DoNotOptimize(d);
    }
}

// Fifteen repetitions with only the aggregates reported print mean, median and spread instead of
// every repetition.
BENCHMARK(BM_SearchTwoChineseCharacters)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ListCategoryOf1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LatestAddDate)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// Lists the category of 10,000 articles in this (freshly started) process and
// prints its peak resident memory.
int ListingPeak(const std::string& path) {
    // Table structures are registered here because this path runs in a child started by exec, and
    // main returns before its own registration.
    CTableStructMgr::Create(&CreateTableStruct);
    // Peak RSS is a high-water mark, so after minus before is how far opening the store and
    // listing pushed the peak; freeing the set at the block's end cannot lower it.
    const long before = PeakRssKb();
    size_t records = 0;
    {
        CMaterialStore store(path);
        if (!store.Connect()) {
            return 1;
        }
        CDbRecordSet set;
        store.QueryArticlesByClass("C0000", set);
        records = set.GetCount();
    }
    const long after = PeakRssKb();
    std::printf(
        "listing a category of %zu articles: peak RSS %.1f MB (%.1f MB above the "
        "process before the listing)\n",
        records, after / 1024.0, (after - before) / 1024.0);
    CTableStructMgr::Free();
    return 0;
}

void PrintListingPeak() {
    // Flushed so that the parent's buffered lines are printed before the child's output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Running the same binary afresh keeps the generated rows and loading history of this
        // process out of the child's peak memory.
        execl("/proc/self/exe", "bench_store", "--list-peak", g_storePath.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips this process's static destructors and exit
        // handlers in the child.
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked first, so that the child neither loads data nor hands its flag to Google Benchmark.
    if (argc == 3 && std::string(argv[1]) == "--list-peak") {
        return ListingPeak(argv[2]);
    }
    CTableStructMgr::Create(&CreateTableStruct);
    const char* dir_env = std::getenv("BENCH_DIR");
    std::string dir = std::string(dir_env ? dir_env : "/tmp") + "/zel-bench-store";
    std::filesystem::create_directories(dir);
    const char* n_env = std::getenv("ZEL_BENCH_ARTICLES");
    // With no variable set the store has 100,000 articles; atoi gives 0 for text that is not a
    // number.
    const int count = n_env ? std::atoi(n_env) : 100000;

    std::printf("generating %d articles...\n", count);
    std::vector<CGenArticle> rows = GenerateArticles(count);
    // The bare insert runs before and after, and its better rate counts, so
    // that a warm or cold disk cache does not favour the table layer.
    double bare = LoadBare(dir + "/bare.db", rows);
    g_storePath = dir + "/store.db";
    double batch = LoadThroughStore(g_storePath, rows);
    bare = std::max(bare, LoadBare(dir + "/bare.db", rows));
    std::filesystem::remove(dir + "/bare.db");
    std::printf(
        "batch add through the table layer: %.0f rows/s; bare prepared insert: %.0f "
        "rows/s; ratio %.0f %%\n",
        batch, bare, 100.0 * batch / bare);
    // Frees the generated bodies, about 4 KB each, before the benchmarks and the listing run.
    rows.clear();
    rows.shrink_to_fit();
    // Class categories: every article needs a category row for a real store.
    {
        CMaterialStore store(g_storePath);
        store.Connect();
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        CTableOperatorFS_NewsClass op;
        op.SetConnection(handle.GetConnection());
        CTableRecordFS_NewsClass c;
        c.Init();
        op.BeginBatchAdd();
        // Parents form two levels: C0000 to C0009 have parent "0", and any later class hangs under
        // C000 plus its last digit, so i = 23 gives C0003.
        for (int i = 0; i < 500; ++i) {
            char cid[16];
            std::snprintf(cid, sizeof cid, "C%04d", i);
            c.m_ClassID.SetValue(cid);
            c.m_ClassCName.SetValue("分类" + std::to_string(i));
            c.m_ParentID.SetValue(i < 10 ? "0" : "C000" + std::to_string(i % 10));
            c.m_ChildNum.SetValue(0);
            op.BatchAdd(c);
        }
        op.EndBatchAdd();
    }
    // Measured after the categories exist and before the timed benchmarks start.
    PrintListingPeak();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CTableStructMgr::Free();
    return 0;
}
