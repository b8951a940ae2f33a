#pragma once
// What the synchronisation benchmarks share: a scratch folder, a content
// database of generated articles, and the processes they start.

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/server/ServerProcess.h"

namespace bench_sync {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A scratch folder that the XDG folders point into; removed at the end
// unless kept.
class CScratch {
public:
    CScratch() {
        std::string tmpl = (fs::temp_directory_path() / "zel-bench-sync-XXXXXX").string();
        m_root = ::mkdtemp(tmpl.data());
        for (const char* sub : {"data", "cache", "runtime", "config"}) {
            fs::create_directories(m_root / sub);
        }
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    ~CScratch() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

// A server root (sample layout) whose material is `count` articles of about
// `bytes` of text each, in eight categories.
inline bool MakeContentRoot(const fs::path& root, int count, int bytes) {
    std::string out;
    if (server_test::RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(),
                                 "--bin", server_test::BuildBin()},
                                &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return false;
    }
    const fs::path db_path = root / "content.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    // Text as article pages have it: paragraphs of words, some links.
    const std::string sql =
        "DROP TABLE IF EXISTS PackageCut; DELETE FROM FS_News;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        ") INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
        "SELECT printf('BENCH%07d', i), "
        "(SELECT ClassID FROM FS_NewsClass WHERE rowid = 1 + i % 8), "
        "strftime('%Y-%m-%d %H:%M:%S', '2026-01-01', printf('+%d minutes', i)), "
        "printf('备考资料第 %d 篇', i), "
        "'<p>' || substr(replace(hex(randomblob(" +
        std::to_string(bytes / 2) + ")), 'A', ' 行测 '), 1, " + std::to_string(bytes) +
        ") || '</p><p><a href=\"/gwy/a' || i || '.html\">相关</a></p>' FROM n;";
    char* err = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "content: %s\n", err ? err : "?");
    }
    sqlite3_free(err);
    sqlite3_close(db);
    return ok;
}

// Files of random bytes (incompressible, as program files mostly are).
inline uint64_t MakeFiles(const fs::path& folder, int count, size_t size) {
    std::mt19937_64 rng(1980);
    uint64_t total = 0;
    std::string data(size, '\0');
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k + 8 <= size; k += 8) {
            uint64_t v = rng();
            std::memcpy(&data[k], &v, 8);
        }
        const fs::path file =
            folder / ("d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".dat");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<long>(size));
        total += size;
    }
    return total;
}

}  // namespace bench_sync
