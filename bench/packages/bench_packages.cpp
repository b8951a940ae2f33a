// Package figures:
//   - link rewriting throughput on article-like HTML of 1, 4 and 16 MB
//     (about 2,000 tags per MB), to show it grows linearly;
//   - importing a package of 20,000 articles into a store of 100,000, with and
//     without the full-text index, against a bare prepared insert of the
//     same rows into a copy of that store;
//   - peak memory growth of importing a package of about 500 MB
//     (ZEL_BENCH_BIG_MB scales it), in a fresh process.
// Files go to $BENCH_DIR (default /tmp).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ArticleGen.h"
#include "client/store/LinkRewriter.h"
#include "client/store/MaterialStore.h"
#include "server/pack/PackageWriter.h"

namespace {

std::string g_dir;

void BM_RewriteContentLinks(benchmark::State& state) {
    const std::string html = GenerateHtml(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        std::string out = RewriteLinks(html, "http://portal.zhixingxia.example");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_RewriteContentLinks)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void InsertBare(sqlite3* db, const char* table, const std::vector<CGenArticle>& rows) {
    std::string sql = std::string("INSERT INTO ") + table +
                      " (NewsID, ClassID, AddDate, Title, Content) VALUES (?,?,?,?,?)";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    Exec(db, "BEGIN");
    for (const CGenArticle& a : rows) {
        const std::string* cols[] = {&a.id, &a.cls, &a.date, &a.title, &a.content};
        for (int i = 0; i < 5; ++i) {
            sqlite3_bind_text(stmt, i + 1, cols[i]->data(), static_cast<int>(cols[i]->size()),
                              SQLITE_STATIC);
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(stmt);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(stmt);
}

// A content database as the update server keeps it, with the given articles
// and 500 categories.
void WriteContent(const std::string& path, const std::vector<CGenArticle>& rows) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
         "CREATE TABLE FS_NewsClass (ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum "
         "INTEGER);"
         "CREATE TABLE FS_News (ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT, "
         "AddDate TEXT, Title TEXT, Content TEXT);"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<499) "
         "INSERT INTO FS_NewsClass SELECT printf('C%04d', i), '分类' || i, '0', 0 FROM n;");
    InsertBare(db, "FS_News", rows);
    sqlite3_close(db);
}

// Imports the package into a copy of the store, with or without the
// store's full-text index (built before the clock starts); rows per second.
double ImportInto(const std::string& store_path, const std::string& copy_path,
                  const std::string& package, bool with_index) {
    std::filesystem::copy_file(store_path, copy_path,
                               std::filesystem::copy_options::overwrite_existing);
    CMaterialStore store(copy_path);
    if (!store.Connect()) {
        std::exit(1);
    }
    if (with_index) {
        if (!store.BuildFullTextIndex()) {
            std::fprintf(stderr, "building the full-text index failed\n");
            std::exit(1);
        }
    } else {
        // Dropped through the store's connection, where the index's
        // tokenizer is registered.
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        if (!handle->Exec(
                "DROP TRIGGER IF EXISTS FS_NewsText_Gone; DROP TABLE IF EXISTS FS_NewsText;"
                "DROP TABLE IF EXISTS FS_NewsTextTitle; DROP TABLE IF EXISTS "
                "FS_NewsTextState; DROP TABLE IF EXISTS FS_NewsTextGone;")) {
            std::fprintf(stderr, "dropping the full-text index failed\n");
            std::exit(1);
        }
    }
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!store.ImportPackage(package, &count)) {
        std::fprintf(stderr, "import failed\n");
        std::exit(1);
    }
    const double rate = count / Seconds(start);
    store.Disconnect();
    std::filesystem::remove(copy_path);
    return rate;
}

void ImportFigures() {
    const std::string store_path = g_dir + "/store.db";
    const std::string copy_path = g_dir + "/store-copy.db";
    const std::string content = g_dir + "/content.db";
    const std::string package = g_dir + "/package.bin";
    std::printf("building a store of 100,000 articles...\n");
    {
        std::filesystem::remove(store_path);
        CMaterialStore store(store_path);
        if (!store.Connect()) {
            std::exit(1);
        }
        sqlite3* db = nullptr;
        sqlite3_open(store_path.c_str(), &db);
        InsertBare(db, "FS_News", GenerateArticles(100000, "N", 42));
        sqlite3_close(db);
    }
    const std::vector<CGenArticle> fresh = GenerateArticles(20000, "P", 43);
    WriteContent(content, fresh);
    CPackResult packed = WriteMaterialPackage(content, COleDateTime(), package);
    if (!packed.ok) {
        std::fprintf(stderr, "packaging: %s\n", packed.error.c_str());
        std::exit(1);
    }

    // The bare insert of the same rows into a copy of the same store.
    std::filesystem::copy_file(store_path, copy_path,
                               std::filesystem::copy_options::overwrite_existing);
    double bare_rate = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open(copy_path.c_str(), &db);
        Exec(db, "PRAGMA synchronous=NORMAL");
        auto start = std::chrono::steady_clock::now();
        InsertBare(db, "FS_News", fresh);
        bare_rate = fresh.size() / Seconds(start);
        sqlite3_close(db);
    }
    std::filesystem::remove(copy_path);

    // The whole import (inflate, decrypt, rewrite, merge) into the store
    // without a full-text index and into the same store with its index
    // built, each on a copy of its own.
    const double plain_rate = ImportInto(store_path, copy_path, package, false);
    const double indexed_rate = ImportInto(store_path, copy_path, package, true);
    std::printf(
        "import of a package of %zu articles into a store of 100,000 (inflate, decrypt, "
        "rewrite and merge):\n"
        "  without the full-text index %8.0f rows/s\n"
        "  with the full-text index    %8.0f rows/s  (%.0f %% of the speed without)\n"
        "  bare prepared insert        %8.0f rows/s  (import without the index: %.0f %% of it)\n",
        fresh.size(), plain_rate, indexed_rate, 100.0 * indexed_rate / plain_rate, bare_rate,
        100.0 * plain_rate / bare_rate);
}

// Runs in a fresh process: imports the package into an empty store and
// prints the growth of peak memory.
int ImportPeak(const std::string& package, const std::string& store_path) {
    CTableStructMgr::Create(&CreateTableStruct);
    std::filesystem::remove(store_path);
    CMaterialStore store(store_path);
    if (!store.Connect()) {
        return 1;
    }
    const long before = PeakRssKb();
    int count = 0;
    auto start = std::chrono::steady_clock::now();
    int ok = store.ImportPackage(package, &count);
    const long after = PeakRssKb();
    std::printf(
        "import of a %.0f MB package (%d articles): %s in %.1f s; peak RSS %.1f MB, "
        "growth during the import %.1f MB\n",
        std::filesystem::file_size(g_dir + "/big-content.db") / 1048576.0, count,
        ok ? "ok" : "FAILED", Seconds(start), after / 1024.0, (after - before) / 1024.0);
    return ok ? 0 : 1;
}

void BigImportFigure() {
    const char* mb_env = std::getenv("ZEL_BENCH_BIG_MB");
    const int mb = mb_env ? std::atoi(mb_env) : 500;
    const int articles = mb * 1024 / 4;  // ~4 KB each
    const std::string content = g_dir + "/big-content.db";
    const std::string package = g_dir + "/big-package.bin";
    std::printf("building a package of about %d MB (%d articles)...\n", mb, articles);
    {
        // Written in slices so that the generator itself stays small.
        std::filesystem::remove(content);
        WriteContent(content, {});
        sqlite3* db = nullptr;
        sqlite3_open(content.c_str(), &db);
        Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        for (int done = 0; done < articles; done += 10000) {
            auto slice = GenerateArticles(std::min(10000, articles - done),
                                          "B" + std::to_string(done / 10000) + "_",
                                          static_cast<uint32_t>(done));
            InsertBare(db, "FS_News", slice);
        }
        sqlite3_close(db);
    }
    CPackResult packed = WriteMaterialPackage(content, COleDateTime(), package);
    if (!packed.ok) {
        std::fprintf(stderr, "packaging: %s\n", packed.error.c_str());
        return;
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "bench_packages", "--import-peak", package.c_str(),
              (g_dir + "/big-store.db").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    for (const char* name : {"/big-content.db", "/big-package.bin", "/big-store.db"}) {
        std::filesystem::remove(g_dir + name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir_env = std::getenv("BENCH_DIR");
    g_dir = std::string(dir_env ? dir_env : "/tmp") + "/zel-bench-packages";
    std::filesystem::create_directories(g_dir);
    if (argc == 4 && std::string(argv[1]) == "--import-peak") {
        return ImportPeak(argv[2], argv[3]);
    }
    CTableStructMgr::Create(&CreateTableStruct);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("ZEL_BENCH_SKIP_IMPORT")) {
        ImportFigures();
        BigImportFigure();
    }
    CTableStructMgr::Free();
    if (!std::getenv("ZEL_BENCH_KEEP")) {
        std::filesystem::remove_all(g_dir);
    }
    return 0;
}
