// The material update end to end on loopback: zel-update-server with a
// package of N articles (20,000 by default), the client's UpdateLocalData
// into an empty store, its time split into log-in, request, download, import
// and reload (what the category tree reads afterwards); and `zel-store
// import` of the very same package file into another empty store, for the
// ratio of the two imports. Prints figures; asserts nothing.
//   bench_sync_update [--articles N] [--bytes B] [--rounds R]

#include <cstring>
#include <map>
#include <vector>

#include "bench/sync/BenchSupport.h"
#include "client/store/MaterialStore.h"
#include "client/sync/ServerProcedures.h"
#include "material/TableRecords.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/SigningKey.h"

using namespace bench_sync;

namespace {

// When each step began.
class CStepClock : public ISyncProgress {
public:
    void SetStatusText(const std::string& text) override { at[text] = Clock::now(); }
    void SetTransferProgress(std::uint64_t received, std::uint64_t) override { bytes = received; }
    void SetCancelEnabled(bool) override {}
    bool IsCancelled() const override { return false; }
    std::map<std::string, Clock::time_point> at;
    std::uint64_t bytes = 0;
};

class CQuiet : public IMessagePresenter {
public:
    int Show(std::string_view text, std::string_view, MsgIcon, MsgButtons) override {
        last = text;
        return IDOK;
    }
    std::string last;
};

struct CRound {
    double login, request, download, import, reload, total, zel_store;
    std::uint64_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
    int articles = 20000;
    int bytes = 2000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--articles")) {
            articles = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--bytes")) {
            bytes = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--rounds")) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    CScratch scratch;
    const fs::path root = scratch.Root() / "server";
    if (!MakeContentRoot(root, articles, bytes)) {
        return 1;
    }
    // The server signs its packages; the client and zel-store trust the key.
    const zel_test::CTestSigningKey key(scratch.Root() / "keys");
    zel_test::CServerProcess server(root.string(), key.ServerOptions());
    const CServerEndpoint endpoint{"127.0.0.1", static_cast<uint16_t>(server.Port())};
    CTableStructMgr::Create(&CreateTableStruct);
    CQuiet quiet;
    CScopedMessagePresenter presenter(&quiet);

    // A first run has the server build its package; the rounds then measure
    // the client.
    {
        fs::create_directories(scratch.Root() / "warm");
        CMaterialStore warm((scratch.Root() / "warm/zozud.dll").string());
        warm.Connect();
        CQelNetClient client(nullptr, nullptr);
        CNoSyncProgress none;
        if (!UpdateLocalData(client, warm, endpoint, none)) {
            std::fprintf(stderr, "warm-up update failed: %s\n", quiet.last.c_str());
            return 1;
        }
    }
    fs::path package;
    for (const auto& e : fs::directory_iterator(root / "cache")) {
        if (e.path().extension() == ".pkg") {
            package = e.path();
        }
    }

    std::vector<CRound> results;
    for (int r = 0; r < rounds; ++r) {
        CRound round{};
        fs::create_directories(scratch.Root() / ("round" + std::to_string(r)));
        const std::string db = (scratch.Root() / ("round" + std::to_string(r)) / "zozud.dll");
        CMaterialStore store(db);
        store.Connect();
        CQelNetClient client(nullptr, nullptr);
        CStepClock steps;
        const auto start = Clock::now();
        const int ok = UpdateLocalData(client, store, endpoint, steps);
        const auto imported = Clock::now();
        // What the category tree reads when it reloads: the categories and
        // the first category's article list.
        CDbRecordSet categories, list;
        store.QueryCategories(categories);
        store.QueryArticlesByClass("01", list);
        const auto reloaded = Clock::now();
        if (!ok) {
            std::fprintf(stderr, "update failed: %s\n", quiet.last.c_str());
            return 1;
        }
        auto at = [&](std::string_view step) { return steps.at.at(std::string(step)); };
        round.login = Ms(at(kStepQueryLocal) - start);
        round.request = Ms(at(kStepDownloadPackage) - at(kStepQueryLocal));
        round.download = Ms(at(kStepImport) - at(kStepDownloadPackage));
        round.import = Ms(imported - at(kStepImport));
        round.reload = Ms(reloaded - imported);
        round.total = Ms(reloaded - start);
        round.bytes = steps.bytes;

        const fs::path tool_db = scratch.Root() / ("tool" + std::to_string(r)) / "zozud.dll";
        fs::create_directories(tool_db.parent_path());
        const auto tool_start = Clock::now();
        std::string out;
        if (zel_test::RunCommand({zel_test::BuildBin() + "/zel-store", "--db", tool_db.string(),
                                  "import", package.string()},
                                 &out) != 0) {
            std::fprintf(stderr, "zel-store import failed: %s\n", out.c_str());
            return 1;
        }
        round.zel_store = Ms(Clock::now() - tool_start);
        results.push_back(round);
        std::printf(
            "round %d: total %.0f ms = log-in %.1f + request %.1f + download %.1f "
            "(%.1f MB) + import %.0f + reload %.1f; zel-store import %.0f ms\n",
            r + 1, round.total, round.login, round.request, round.download,
            static_cast<double>(round.bytes) / 1e6, round.import, round.reload, round.zel_store);
    }
    // The best round of each figure (the machine is shared).
    CRound best = results[0];
    for (const CRound& r : results) {
        if (r.total < best.total) {
            best = r;
        }
    }
    double best_tool = results[0].zel_store;
    double best_import = results[0].import;
    for (const CRound& r : results) {
        best_tool = std::min(best_tool, r.zel_store);
        best_import = std::min(best_import, r.import);
    }
    std::printf(
        "update of %d articles (%.1f MB package): best total %.0f ms = log-in %.1f, request "
        "%.1f, download %.1f, import %.0f, reload %.1f\n",
        articles, static_cast<double>(best.bytes) / 1e6, best.total, best.login, best.request,
        best.download, best.import, best.reload);
    std::printf(
        "import in the update %.0f ms vs zel-store import %.0f ms (whole process): the "
        "update's import runs at %.0f %% of zel-store's speed\n",
        best_import, best_tool, 100.0 * best_tool / best_import);
    CTableStructMgr::Free();
    return 0;
}
