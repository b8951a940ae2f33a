#pragma once
// What the synchronisation benchmarks share: a scratch folder, a content
// database of generated articles, and the processes they start.

#include <cstring>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/ContentDatabase.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace bench_sync {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A scratch folder that the XDG folders point into; removed at the end.
class CScratch : public zel_test::CTempFolder {
public:
    CScratch() : CTempFolder("zel-bench-sync") { PointXdgInside(); }
};

// A server root (sample layout) whose material is `count` articles of about
// `bytes` of text each, in eight categories.
inline bool MakeContentRoot(const fs::path& root, int count, int bytes) {
    std::string out;
    if (zel_test::RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh", root.string(),
                              "--bin", zel_test::BuildBin()},
                             &out) != 0) {
        std::fprintf(stderr, "%s", out.c_str());
        return false;
    }
    // Text as article pages have it: paragraphs of words, some links.
    const std::string sql =
        "DROP TABLE IF EXISTS PackageCut; DELETE FROM FS_News;" +
        zel_test::AddArticlesSql(
            count, "BENCH%07d", "(SELECT ClassID FROM FS_NewsClass WHERE rowid = 1 + i % 8)",
            "2026-01-01", "备考资料第 %d 篇",
            "'<p>' || substr(replace(hex(randomblob(" + std::to_string(bytes / 2) +
                ")), 'A', ' 行测 '), 1, " + std::to_string(bytes) +
                ") || '</p><p><a href=\"/gwy/a' || i || '.html\">相关</a></p>'");
    const std::string error = zel_test::ExecSql(root / "content.db", sql);
    if (!error.empty()) {
        std::fprintf(stderr, "content: %s\n", error.c_str());
    }
    return error.empty();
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
