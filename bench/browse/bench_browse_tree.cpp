// The category tree computed from its rows: 20,000 categories in random table
// order, and a chain 5,000 deep listed child first (the order in which a
// scan from the start does the most work).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "client/browse/CategoryTree.h"

namespace {

struct Rows {
    std::vector<std::string> ids, parents;
    std::vector<CCategoryKey> keys;
    void Finish() {
        keys.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            keys.push_back({ids[i], parents[i]});
        }
    }
};

// A random forest of n categories (about 5 % top level), rows shuffled.
Rows RandomTable(int n) {
    std::mt19937 rng(1234);
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < n; ++i) {
        const bool top = i < 20 || rng() % 20 == 0;
        const std::string parent =
            top ? "0" : "C" + std::to_string(rng() % static_cast<unsigned>(i));
        rows.emplace_back("C" + std::to_string(i), parent);
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    Rows out;
    for (auto& [id, parent] : rows) {
        out.ids.push_back(id);
        out.parents.push_back(parent);
    }
    out.Finish();
    return out;
}

Rows ChildFirstChain(int depth) {
    Rows out;
    for (int i = depth; i >= 1; --i) {
        out.ids.push_back("C" + std::to_string(i));
        out.parents.push_back(i == 1 ? "0" : "C" + std::to_string(i - 1));
    }
    out.Finish();
    return out;
}

void BM_Tree_Random20000(benchmark::State& state) {
    const Rows rows = RandomTable(20000);
    for (auto _ : state) {
        auto nodes = BuildCategoryTree(rows.keys);
        benchmark::DoNotOptimize(nodes.data());
        if (nodes.size() != 20000) {
            state.SkipWithError("not every row was placed");
        }
    }
}
BENCHMARK(BM_Tree_Random20000)->Unit(benchmark::kMillisecond);

void BM_Tree_ChildFirstChain5000(benchmark::State& state) {
    const Rows rows = ChildFirstChain(5000);
    for (auto _ : state) {
        auto nodes = BuildCategoryTree(rows.keys);
        benchmark::DoNotOptimize(nodes.data());
        if (nodes.size() != 5000 || nodes.back().depth != 5000) {
            state.SkipWithError("chain not built");
        }
    }
}
BENCHMARK(BM_Tree_ChildFirstChain5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
