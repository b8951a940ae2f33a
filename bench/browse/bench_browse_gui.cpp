// Figures of the local library's windows, offscreen, over generated stores:
//   - tree widget fill: Reload of the category tree (query, tree, model,
//     first paint) for 20,000 categories in random order and for a chain
//     5,000 deep listed child first;
//   - list fill: a category of 100,000 articles (bodies of ~4 KB) from the
//     query's start to the list painted, and the memory this adds;
//   - article open: median time from a double-click on a list row to the
//     page's load finished;
//   - at rest: the browser engine's helper processes while one web page
//     (a local file) is shown and no article is open;
//   - 50 article tabs opened and closed: the client's and the helper
//     processes' memory before, with them open and after; the live pages;
//     the median time from bringing a discarded tab to the front to its
//     article loaded again.
// Stores go to $BENCH_DIR (default /tmp) and are kept for later runs.
// Run with QT_QPA_PLATFORM=offscreen (and QTWEBENGINE_DISABLE_SANDBOX=1 as root).

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ArticleGen.h"
#include "client/browse/BrowseHost.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/MaterialListDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/store/MaterialStore.h"
#include "client/webpage/WebPageDlg.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/SortListCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "tabula/TableStruct.h"
#include "tests/support/ProcessTree.h"

#include "bench/common/QtWait.h"

namespace {

class CBenchHost : public IBrowseHost {
public:
    CMaterialStore* GetStore() const override { return store; }
    void ToggleClassBar() override {}
    void OpenLink(const QString&) override {}
    CMaterialStore* store = nullptr;
};

// CPU time of this thread, in ms: on a busy machine the wall time also counts
// the time other programs had the CPU.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long StatusKb(const char* key, pid_t pid = 0) {
    return zel_test::ProcStatusValue(pid ? pid : getpid(), key);
}

// Proportional memory of a process (its shared pages divided among the
// processes that share them), in kB.
long PssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::atol(line.c_str() + 4);
        }
    }
    return 0;
}

struct CHelperMemory {
    int count = 0;
    long rss_kb = 0;  // resident, each process counted whole
    long pss_kb = 0;  // proportional
};

// The memory of the descendants of this process (the browser engine's
// helper processes).
CHelperMemory HelperMemory() {
    CHelperMemory m;
    for (const zel_test::CChildProcess& child : zel_test::DescendantProcesses()) {
        ++m.count;
        m.rss_kb += StatusKb("VmRSS", child.pid);
        m.pss_kb += PssKb(child.pid);
        if (std::getenv("BENCH_LIST_HELPERS")) {
            std::printf("  helper %d, %ld kB: %.300s\n", child.pid, StatusKb("VmRSS", child.pid),
                        child.args.c_str());
        }
    }
    return m;
}

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
}

std::unique_ptr<CMaterialStore> OpenStore(const std::string& path) {
    auto store = std::make_unique<CMaterialStore>(path);
    if (!store->Connect()) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return store;
}

void AddCategories(CMaterialStore& store,
                   const std::vector<std::pair<std::string, std::string>>& rows) {
    CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_NewsClass op;
    op.SetConnection(handle.GetConnection());
    CTableRecordFS_NewsClass r;
    r.Init();
    op.BeginBatchAdd();
    for (const auto& [id, parent] : rows) {
        r.m_ClassID.SetValue(id);
        r.m_ClassCName.SetValue("分类" + id);
        r.m_ParentID.SetValue(parent);
        op.BatchAdd(r);
    }
    op.EndBatchAdd();
}

// The tree dialog filled from a store of these categories, in ms.
double TreeFill(const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& rows, size_t* nodes,
                double* cpu_ms) {
    std::filesystem::remove(path);
    auto store = OpenStore(path);
    AddCategories(*store, rows);
    CBenchHost host;
    host.store = store.get();
    CCategoryTreeDlg tree(&host);
    tree.resize(250, 800);
    tree.show();
    Settle(100);
    QElapsedTimer t;
    const double cpu_start = ThreadCpuMs();
    t.start();
    tree.Reload();
    tree.Tree()->viewport()->repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    *cpu_ms = ThreadCpuMs() - cpu_start;
    *nodes = static_cast<size_t>(tree.Tree()->model()->rowCount(tree.Tree()->model()->index(0, 0)));
    return ms;
}

// A store with `count` articles of ~4 KB in category "BIG" (and a few in
// "SMALL"), made once and kept.
std::string ArticleStore(const std::string& dir, int count) {
    const std::string path = dir + "/zel-browse-bench-" + std::to_string(count) + ".db";
    {
        auto store = OpenStore(path);
        std::vector<CArticleSummary> list;
        store->ListArticlesByClass("BIG", list);
        if (static_cast<int>(list.size()) == count) {
            return path;
        }
    }
    std::filesystem::remove(path);
    auto store = OpenStore(path);
    const std::vector<CGenArticle> gen = GenerateArticles(std::min(count, 5000));
    CAdoConnectionHandle handle = store->GetConnectMgr().GetAdoConnectionHandle();
    CTableOperatorFS_News op;
    op.SetConnection(handle.GetConnection());
    CTableRecordFS_News r;
    r.Init();
    op.BeginBatchAdd();
    for (int i = 0; i < count; ++i) {
        const CGenArticle& g = gen[static_cast<size_t>(i) % gen.size()];
        char id[32];
        std::snprintf(id, sizeof id, "B%08d", i);
        r.m_NewsID.SetValue(id);
        r.m_ClassID.SetValue("BIG");
        r.m_AddDate.m_value = COleDateTime(40000.0 + i / 24.0);
        r.m_Title.SetValue(g.title);
        r.m_Content.SetValue(g.content);
        op.BatchAdd(r);
    }
    op.EndBatchAdd();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    CHtmlCtrl::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    CTableStructMgr::Create(&CreateTableStruct);
    const char* env_dir = std::getenv("BENCH_DIR");
    const std::string dir = env_dir ? env_dir : "/tmp";

    // ---- tree widget fill ----
    {
        std::mt19937 rng(1234);
        std::vector<std::pair<std::string, std::string>> random_rows;
        for (int i = 0; i < 20000; ++i) {
            const bool top = i < 20 || rng() % 20 == 0;
            random_rows.emplace_back(
                "C" + std::to_string(i),
                top ? "0" : "C" + std::to_string(rng() % static_cast<unsigned>(i)));
        }
        std::shuffle(random_rows.begin(), random_rows.end(), rng);
        std::vector<std::pair<std::string, std::string>> chain;
        for (int i = 5000; i >= 1; --i) {
            chain.emplace_back("C" + std::to_string(i), i == 1 ? "0" : "C" + std::to_string(i - 1));
        }
        size_t tops = 0;
        double cpu = 0;
        const double random_ms =
            TreeFill(dir + "/zel-browse-bench-tree.db", random_rows, &tops, &cpu);
        std::printf(
            "tree widget fill, 20000 categories in random order: %.1f ms (%.1f ms on the "
            "CPU; %zu top-level)\n",
            random_ms, cpu, tops);
        const double chain_ms = TreeFill(dir + "/zel-browse-bench-chain.db", chain, &tops, &cpu);
        std::printf(
            "tree widget fill, chain 5000 deep listed child first: %.1f ms (%.1f ms on "
            "the CPU)\n",
            chain_ms, cpu);
        std::filesystem::remove(dir + "/zel-browse-bench-tree.db");
        std::filesystem::remove(dir + "/zel-browse-bench-chain.db");
    }

    // ---- at rest: one web page shown ----
    auto rest_page = std::make_unique<CWebPageDlg>(CWebPageDlg::kNavigation);
    {
        rest_page->Create(nullptr);
        rest_page->resize(1200, 800);
        rest_page->show();
        const std::string file = dir + "/zel-browse-bench-home.html";
        std::ofstream(file) << "<html><body><h1>首页</h1><p>欢迎</p></body></html>";
        bool finished = false;
        QObject::connect(
            rest_page->Browser(), &QWebEngineView::loadFinished, rest_page.get(),
            [&](bool ok) { finished = ok; }, Qt::SingleShotConnection);
        QElapsedTimer start;
        start.start();
        rest_page->Navigate(QString::fromStdString(file));
        WaitFor([&] { return finished; });
        std::printf("first page shown (starts the browser engine): %.1f ms\n",
                    start.nsecsElapsed() / 1e6);
        Settle(3000);
        const CHelperMemory rest = HelperMemory();
        std::printf(
            "at rest, one web page shown: client %.1f MiB; %d helper processes, %.1f MiB "
            "resident, each counted whole (%.1f MiB proportional)\n",
            StatusKb("VmRSS") / 1024.0, rest.count, rest.rss_kb / 1024.0, rest.pss_kb / 1024.0);
        rest_page->hide();
    }

    // ---- list fill of 100,000 articles ----
    const int count = 100000;
    const std::string path = ArticleStore(dir, count);
    auto store = OpenStore(path);
    CBenchHost host;
    host.store = store.get();
    auto reading = std::make_unique<CReadingDlg>(&host);
    reading->resize(1200, 800);
    reading->show();
    reading->LoadHistoryAndFavorites();
    Settle(300);
    // Warm the file cache, as a second opening of the category would find it.
    {
        std::vector<CArticleSummary> warm;
        store->ListArticlesByClass("BIG", warm);
    }
    {
        QElapsedTimer q;
        q.start();
        std::vector<CArticleSummary> rows;
        store->ListArticlesByClass("BIG", rows);
        const double query_ms = q.nsecsElapsed() / 1e6;
        q.restart();
        reading->ListPage()->Fill(rows);
        const double fill_ms = q.nsecsElapsed() / 1e6;
        rows = {};
        q.restart();
        malloc_trim(0);
        const double trim_ms = q.nsecsElapsed() / 1e6;
        q.restart();
        reading->ListPage()->List()->viewport()->repaint();
        std::printf(
            "  (of which: listing query %.1f ms, list fill %.1f ms, heap trim %.1f ms, "
            "paint %.1f ms)\n",
            query_ms, fill_ms, trim_ms, q.nsecsElapsed() / 1e6);
        reading->ListPage()->Fill({});
    }
    malloc_trim(0);
    const long before_kb = StatusKb("VmRSS");
    QElapsedTimer t;
    const double cpu_start = ThreadCpuMs();
    t.start();
    reading->ShowClassMaterials("BIG");
    CSortListCtrl* list = reading->ListPage()->List();
    list->viewport()->repaint();
    const double fill_ms = t.nsecsElapsed() / 1e6;
    const double fill_cpu_ms = ThreadCpuMs() - cpu_start;
    const long after_kb = StatusKb("VmRSS");
    std::printf(
        "list fill, %d articles: %.1f ms (%.1f ms on the CPU) from the query to the list "
        "painted; memory growth %.1f MB (rows shown: %d)\n",
        count, fill_ms, fill_cpu_ms, (after_kb - before_kb) / 1024.0, list->GetItemCount());

    // ---- article open by double-click ----
    std::vector<double> opens;
    for (int i = 0; i < 21; ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QElapsedTimer open;
        open.start();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        CHtmlCtrl* view = reading->CurrentArticleView();
        if (!view) {
            std::fprintf(stderr, "row %d opened no page\n", i);
            return 1;
        }
        bool finished = false;
        QObject::connect(
            view, &QWebEngineView::loadFinished, view, [&](bool ok) { finished = ok; },
            Qt::SingleShotConnection);
        if (!WaitFor([&] { return finished; })) {
            std::fprintf(stderr, "page %d did not load\n", i);
            return 1;
        }
        if (i > 0) {  // the first page also starts the browser engine
            opens.push_back(open.nsecsElapsed() / 1e6);
        } else {
            std::printf("first article open (starts the article pages' process): %.1f ms\n",
                        open.nsecsElapsed() / 1e6);
        }
        reading->Tabs()->SetCurPage(0);
    }
    std::sort(opens.begin(), opens.end());
    std::printf(
        "article open, double-click to load finished: median %.1f ms over %zu opens "
        "(min %.1f, max %.1f)\n",
        opens[opens.size() / 2], opens.size(), opens.front(), opens.back());
    // Close those pages; the engine stays warm.
    while (!reading->Pages().empty()) {
        reading->ClosePage(reading->Pages().front().get());
    }
    reading->ShowClassMaterials("NONE");
    Settle(3000);

    // ---- 50 tabs opened and closed ----
    const long tabs_before = StatusKb("VmRSS");
    const CHelperMemory helpers_before = HelperMemory();
    std::vector<CArticleSummary> ids;
    store->ListArticlesByClass("BIG", ids);
    for (int i = 0; i < 50; ++i) {
        reading->OpenMaterialById(ids[static_cast<size_t>(100 + i)].NewsID);
        CHtmlCtrl* view = reading->CurrentArticleView();
        bool finished = false;
        QObject::connect(
            view, &QWebEngineView::loadFinished, view, [&](bool ok) { finished = ok; },
            Qt::SingleShotConnection);
        WaitFor([&] { return finished; });
    }
    Settle(1000);
    const long tabs_open = StatusKb("VmRSS");
    const CHelperMemory helpers_open = HelperMemory();
    std::printf(
        "50 tabs open: %d article pages live (budget %d), %d helper processes (%.1f MiB "
        "proportional)\n",
        reading->LivePageCount(), reading->LivePageBudget(), helpers_open.count,
        helpers_open.pss_kb / 1024.0);
    // Back to tabs that were discarded, oldest first.
    std::vector<double> returns;
    for (int i = 0; i < 20; ++i) {
        CWebPageDlg* page = reading->Pages()[static_cast<size_t>(i)]->page.data();
        if (page->LifecycleState() != QWebEnginePage::LifecycleState::Discarded) {
            continue;
        }
        bool finished = false;
        auto c = QObject::connect(page->Browser(), &QWebEngineView::loadFinished,
                                  [&](bool ok) { finished = ok; });
        QElapsedTimer back;
        back.start();
        reading->Tabs()->SetCurPage(page);
        if (!WaitFor([&] { return finished; })) {
            std::fprintf(stderr, "discarded tab %d did not come back\n", i);
            return 1;
        }
        const double back_ms = static_cast<double>(back.nsecsElapsed()) / 1e6;
        returns.push_back(back_ms);
        QObject::disconnect(c);
    }
    if (!returns.empty()) {
        std::sort(returns.begin(), returns.end());
        std::printf(
            "return to a discarded tab, to its article loaded: median %.1f ms over %zu "
            "(min %.1f, max %.1f)\n",
            returns[returns.size() / 2], returns.size(), returns.front(), returns.back());
    }
    while (!reading->Pages().empty()) {
        reading->ClosePage(reading->Pages().front().get());
    }
    Settle(5000);
    const long tabs_after = StatusKb("VmRSS");
    const CHelperMemory helpers_after = HelperMemory();
    std::printf(
        "50 tabs: client memory %.1f MiB before, %.1f MiB with them open, %.1f MiB after "
        "closing (%+.1f %%); browser helper processes %.1f / %.1f / %.1f MiB resident, "
        "each counted whole\n",
        tabs_before / 1024.0, tabs_open / 1024.0, tabs_after / 1024.0,
        100.0 * (tabs_after - tabs_before) / tabs_before, helpers_before.rss_kb / 1024.0,
        helpers_open.rss_kb / 1024.0, helpers_after.rss_kb / 1024.0);

    reading.reset();
    rest_page.reset();
    store.reset();
    CTableStructMgr::Free();
    return 0;
}
