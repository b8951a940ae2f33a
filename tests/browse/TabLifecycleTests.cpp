// Article tabs that are not in front cost little: they are frozen after a
// while, discarded beyond the budget of live pages, and come back when they
// are shown again with the same article, scroll position and find match.
// Real pages over a real store; the budget is counted in live pages.

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QSettings>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>
#include <memory>
#include <optional>

#include "WidgetTestSupport.h"
#include "client/browse/BrowseHost.h"
#include "client/browse/ReadingDlg.h"
#include "client/store/MaterialStore.h"
#include "client/webpage/FindBar.h"
#include "client/webpage/PageFinder.h"
#include "client/webpage/ReadingPrefs.h"
#include "client/webpage/WebPageDlg.h"
#include "material/TableRecords.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "resources/SiteHosts.h"
#include "tabula/TableStruct.h"
#include "tests/client/PageScript.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempFolder.h"

namespace {

using zel_test::Pump;
using zel_test::WaitUntil;
using State = QWebEnginePage::LifecycleState;

// A minimal host for the reading dialog: it hands out the test's store, and ToggleClassBar and
// OpenLink do nothing, so no test can reach past the dialog through them.
class CTabsHost : public IBrowseHost {
public:
    CMaterialStore* GetStore() const override { return store; }
    void ToggleClassBar() override {}
    void OpenLink(const QString&) override {}
    // Filled in SetUp with the fixture's store and not owned here; it must stay valid while the
    // dialog lives.
    CMaterialStore* store = nullptr;
};

using zel_test::RunScript;

// A long article: 200 paragraphs, the word "目标" in every tenth (20 in all).
std::string LongContent(const std::string& id) {
    // The heading with id 'mark' names the article, and HeadingOf reads it to tell which article a
    // page shows right now.
    std::string html = "<h2 id='mark'>文章" + id + "</h2>";
    for (int i = 0; i < 200; ++i) {
        // Only the paragraphs with i % 10 == 5 carry the target word: i = 5, 15, …, 195 gives 20,
        // the match count the find tests wait for.
        html += "<p>第" + std::to_string(i) + "段，" + (i % 10 == 5 ? "目标" : "内容") +
                "。这一段写得足够长，好让文章在窗口里需要滚动才能读完。</p>";
    }
    return html;
}

// Each test gets a fresh store in its own temporary folder, and a reading dialog that is made only
// when a test asks for it.
class TabLifecycleTest : public ::testing::Test {
protected:
    // The table structures are registered once for the whole suite and freed after its last test.
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override {
        // A new folder for each test, so articles and files from one test never reach the next.
        m_temp.emplace("zel-tabs");
        m_store = std::make_unique<CMaterialStore>(m_temp->Root().string() + "/zozud.dll");
        // Connect reports success as 1; without a connection AddArticles could not write.
        ASSERT_EQ(m_store->Connect(), 1);
        m_host.store = m_store.get();
    }
    void TearDown() override {
        // The teardown order matters: the dialog and its pages go first, pumped events let their
        // deferred work run out, then the store they read from, and the folder holding the store's
        // file last.
        m_reading.reset();
        Pump(20);
        m_store.reset();
        m_temp.reset();
    }

    // Articles t01..tNN, long enough to scroll.
    void AddArticles(int n) {
        // Records are written through an operator bound to the store's own connection, so the
        // dialog finds them by id.
        CAdoConnectionHandle handle = m_store->GetConnectMgr().GetAdoConnectionHandle();
        CTableOperatorFS_News op;
        op.SetConnection(handle.GetConnection());
        CTableRecordFS_News r;
        // One record is initialised once and reused; each pass overwrites every field it sets.
        r.Init();
        for (int i = 1; i <= n; ++i) {
            const std::string id = Id(i);
            r.m_NewsID.SetValue(id);
            r.m_ClassID.SetValue("k");
            // COleDateTime counts days as a double, so each article gets its own date, one day
            // after the one before.
            r.m_AddDate.m_value = COleDateTime(45000.0 + i);
            r.m_Title.SetValue("标题" + id);
            r.m_Content.SetValue(LongContent(id));
            // An ASSERT in a void helper only leaves this helper; a failed add stops the later
            // articles but not the test.
            ASSERT_EQ(op.Add(r), 1) << id;
        }
    }
    // Two-digit ids: Id(7) gives "t07" and Id(50) gives "t50", so ids up to 99 sort in the order
    // they were added.
    static std::string Id(int i) {
        char id[8];
        std::snprintf(id, sizeof id, "t%02d", i);
        return id;
    }

    // Made lazily, shown at 900×600, and given a freeze delay of one hour. A test that needs the
    // dialog hidden, such as the reopen test, builds m_reading itself.
    CReadingDlg& Reading() {
        if (!m_reading) {
            m_reading = std::make_unique<CReadingDlg>(&m_host);
            m_reading->resize(900, 600);
            m_reading->show();
            // No page freezes on its own while a test looks at it.
            m_reading->SetFreezeDelay(3600 * 1000);
        }
        // The same dialog is returned on every call until TearDown resets it.
        return *m_reading;
    }

    // Opens the article and waits for it to be shown.
    CWebPageDlg* Open(int i) {
        // Opening only asks for the article. Loading is asynchronous, so the page is found by id
        // and the test waits for its heading.
        Reading().OpenMaterialById(Id(i));
        CPageItem* item = Reading().FindPage(Id(i));
        // EXPECT rather than ASSERT, because this helper returns a value; callers ASSERT on the
        // nullptr it returns.
        EXPECT_NE(item, nullptr);
        if (!item) {
            return nullptr;
        }
        CWebPageDlg* page = item->page.data();
        // The page counts as open once its own heading shows, waiting at most 30 s. A page still
        // empty or still showing another article fails the wait.
        EXPECT_TRUE(WaitUntil([&] { return HeadingOf(page) == "文章" + Id(i); }, 30000)) << i;
        return page;
    }
    // The article's own heading as the page shows it now ("" while none).
    static std::string HeadingOf(CWebPageDlg* page) {
        // The script yields '' when no element has the id 'mark', for example while a page is
        // blank or reloading.
        return RunScript(page->Browser(),
                         QStringLiteral("document.getElementById('mark') ? "
                                        "document.getElementById('mark').innerText : ''"))
            .toString()
            .toStdString();
    }
    // The scroll position as the page's script sees it; the first test also checks it against the
    // view's own position.
    static double ScrollY(CWebPageDlg* page) {
        return RunScript(page->Browser(), QStringLiteral("window.scrollY")).toDouble();
    }
    // Counts as live every page that exists, is not waiting to be shown and is not discarded, so
    // frozen pages count too. The order is that of Pages(), not of recency. It reads m_reading
    // directly, so Reading() must have run first.
    std::vector<std::string> LiveIds() const {
        std::vector<std::string> ids;
        for (const auto& item : m_reading->Pages()) {
            if (item->page && !item->page->WaitsToBeShown() &&
                item->page->LifecycleState() != State::Discarded) {
                ids.push_back(item->NewsID);
            }
        }
        return ids;
    }

    // Held in an optional so SetUp can make it and TearDown can drop it at a chosen point, after
    // the store.
    std::optional<zel_test::CTempFolder> m_temp;
    std::unique_ptr<CMaterialStore> m_store;
    CTabsHost m_host;
    std::unique_ptr<CReadingDlg> m_reading;
};

// With a budget of one, opening a second article discards the first. Showing the first again must
// reload it with its scroll and find state, and push the second out.
TEST_F(TabLifecycleTest, ADiscardedTabComesBackWithItsArticleScrollAndFindMatch) {
    AddArticles(2);
    Reading().SetLivePageBudget(1);
    CWebPageDlg* first = Open(1);
    ASSERT_NE(first, nullptr);
    // The reader searched and went on to the third match.
    first->ShowFindBar(QStringLiteral("目标"), false);
    CPageFinder* finder = first->FindBar()->Finder();
    // The search runs asynchronously; it is done once it is no longer Busy and has counted all 20
    // matches.
    ASSERT_TRUE(WaitUntil([&] { return !finder->Busy() && finder->Matches() == 20; }));
    finder->Find(QStringLiteral("目标"));
    // Each Find moves on one match; the current match goes from 2 to 3, and the test waits for
    // each step.
    ASSERT_TRUE(WaitUntil([&] { return !finder->Busy() && finder->Current() == 2; }));
    finder->Find(QStringLiteral("目标"));
    ASSERT_TRUE(WaitUntil([&] { return !finder->Busy() && finder->Current() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return ScrollY(first) > 600; }));  // at the match
    // The reader moved on from the match (the page's selection goes) and
    // read further down.
    RunScript(first->Browser(),
              QStringLiteral("getSelection().removeAllRanges(); window.scrollTo(0, 600)"));
    // The script's scrollY and the view's scrollPosition must both read 600 before the tab leaves
    // the front, so that position, and not the match, is what gets kept.
    ASSERT_TRUE(WaitUntil([&] {
        return ScrollY(first) == 600 && first->Browser()->page()->scrollPosition().y() == 600;
    })) << ScrollY(first);

    // Opening t02 over the budget of one discards t01 at once, and t02 is the only live page.
    CWebPageDlg* second = Open(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->LifecycleState(), State::Discarded);
    EXPECT_EQ(LiveIds(), std::vector<std::string>{"t02"});

    // The spy is made before the switch so the reload's loadFinished cannot be missed.
    QSignalSpy loaded(first->Browser(), &QWebEngineView::loadFinished);
    Reading().Tabs()->SetCurPage(first);
    // The tab is Active as soon as it is in front, while its page is still loading.
    EXPECT_EQ(first->LifecycleState(), State::Active);
    ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; }, 30000));
    EXPECT_EQ(HeadingOf(first), "文章t01");
    // The scroll comes back to 600, where the reader left it, and not to the third match; the
    // finder keeps its text, current match and count.
    ASSERT_TRUE(WaitUntil([&] { return !finder->Busy() && ScrollY(first) == 600; }))
        << ScrollY(first);
    EXPECT_EQ(finder->Text(), QStringLiteral("目标"));
    EXPECT_EQ(finder->Current(), 3);
    EXPECT_EQ(finder->Matches(), 20);
    // The other tab made room.
    EXPECT_EQ(second->LifecycleState(), State::Discarded);
    EXPECT_EQ(LiveIds(), std::vector<std::string>{"t01"});
}

// The budget comes from the profile. It is written before Reading() first makes the dialog, and
// the assert shows the dialog picked it up.
TEST_F(TabLifecycleTest, TheBudgetHoldsWhileFiftyTabsOpenOneAfterTheOther) {
    AddArticles(50);
    QSettings(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat)
        .setValue(QStringLiteral("Reading/LiveArticlePages"), 3);
    ASSERT_EQ(Reading().LivePageBudget(), 3);
    size_t most = 0;
    for (int i = 1; i <= 50; ++i) {
        ASSERT_NE(Open(i), nullptr);
        // most keeps the highest live count seen after any open, so a brief overshoot during the
        // 50 opens would show.
        most = std::max(most, LiveIds().size());
    }
    EXPECT_EQ(most, 3u);
    EXPECT_EQ(Reading().LivePageCount(), 3);
    // The three shown last are the live ones.
    EXPECT_EQ(LiveIds(), (std::vector<std::string>{"t48", "t49", "t50"}));
    // Going back to an old tab keeps the count and lets the oldest go.
    Reading().OpenMaterialById("t10");
    EXPECT_EQ(LiveIds(), (std::vector<std::string>{"t10", "t49", "t50"}));
    // The key is removed so later tests read the default budget again.
    QSettings(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat)
        .remove(QStringLiteral("Reading/LiveArticlePages"));
}

TEST_F(TabLifecycleTest, ClosingADiscardedTabAndPrintingARestoredOneWork) {
    AddArticles(3);
    Reading().SetLivePageBudget(1);
    CWebPageDlg* first = Open(1);
    CWebPageDlg* second = Open(2);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->LifecycleState(), State::Discarded);
    // A discarded tab can be closed: its page is gone from the dialog and the tab count drops by
    // one.
    Reading().OnTabClosePage(first);
    EXPECT_EQ(Reading().FindPage("t01"), nullptr);
    EXPECT_EQ(Reading().Tabs()->GetPageCount(), 2);

    ASSERT_NE(Open(3), nullptr);
    ASSERT_EQ(second->LifecycleState(), State::Discarded);
    // Open returns the same dialog object as before, so a discarded tab is restored in place and
    // not made anew.
    ASSERT_EQ(Open(2), second);  // back in front, restored
    const QString pdf = QString::fromStdString(m_temp->Root().string()) + "/t02.pdf";
    // Printing finishes asynchronously and is reported by the view's printFinished signal, which
    // the spy catches.
    auto printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    QSignalSpy printed(second->Browser(), &QWebEngineView::printFinished);
    ASSERT_TRUE(CHtmlCtrl::PrintView(second->Browser(), printer));
    // Another tab to the front while the page prints: it is not let go.
    Reading().OpenMaterialById("t03");
    EXPECT_NE(second->LifecycleState(), State::Discarded);
    EXPECT_FALSE(second->Discard());
    ASSERT_TRUE(WaitUntil([&] { return printed.count() > 0; }, 60000));
    // The first argument of printFinished tells whether printing succeeded.
    EXPECT_TRUE(printed.first().at(0).toBool());
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The output must start with the PDF signature and hold more than a trivial 1000 bytes.
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    EXPECT_GT(file.size(), 1000);
    // Done printing, it goes the way of the budget.
    EXPECT_TRUE(WaitUntil([&] { return second->LifecycleState() == State::Discarded; }));
}

// With the default budget both pages stay live. With the delay set to zero, the tab left behind
// freezes while the front one stays active.
TEST_F(TabLifecycleTest, TabsLeftBehindFreezeAndTheFrontTabNever) {
    AddArticles(2);
    CWebPageDlg* first = Open(1);
    CWebPageDlg* second = Open(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->LifecycleState(), State::Active);  // within the budget
    // Set to zero only after both pages have loaded, so neither froze while loading; the tab
    // switches that follow work under the new delay.
    Reading().SetFreezeDelay(0);
    Reading().Tabs()->SetCurPage(second);
    Reading().Tabs()->SetCurPage(0);  // the list in front
    Reading().Tabs()->SetCurPage(second);
    ASSERT_TRUE(WaitUntil([&] { return first->LifecycleState() == State::Frozen; }));
    // Gives the event loop time, so a wrong freeze of the front tab would show here.
    Pump(50);
    EXPECT_EQ(second->LifecycleState(), State::Active);
    // Showing a frozen tab makes it Active at once, and its heading reads back with no reload to
    // wait for.
    Reading().Tabs()->SetCurPage(first);
    EXPECT_EQ(first->LifecycleState(), State::Active);
    EXPECT_EQ(HeadingOf(first), "文章t01");  // the document stayed
}

// A dialog that was never shown: the reopened tabs must not load until the dialog appears, and
// then only the tab in front loads.
TEST_F(TabLifecycleTest, ArticlesReopenedOutOfSightLoadOnlyWhenShown) {
    AddArticles(3);
    // Built directly instead of through Reading(), so it stays hidden and keeps its own freeze
    // delay.
    m_reading = std::make_unique<CReadingDlg>(&m_host);
    m_reading->resize(900, 600);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(m_reading->ReopenMaterial(Id(i)));
    }
    // Gives any loading that would start on its own the time to start; none may.
    Pump(200);
    for (const auto& item : m_reading->Pages()) {
        EXPECT_TRUE(item->page->WaitsToBeShown()) << item->NewsID;
        EXPECT_TRUE(item->page->Browser()->url().isEmpty()) << item->NewsID;
    }
    EXPECT_EQ(m_reading->LivePageCount(), 0);
    // The library shown: the tab in front loads, the others still wait.
    m_reading->show();
    // The tab in front is t03, the last one reopened, as the heading the test waits for shows.
    CWebPageDlg* front = m_reading->CurrentArticlePage();
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return HeadingOf(front) == "文章t03"; }, 30000));
    EXPECT_EQ(LiveIds(), std::vector<std::string>{"t03"});
    CWebPageDlg* first = m_reading->FindPage("t01")->page.data();
    m_reading->Tabs()->SetCurPage(first);
    EXPECT_TRUE(WaitUntil([&] { return HeadingOf(first) == "文章t01"; }, 30000));
    // The tab that was shown loads and joins t03; t02 still waits.
    EXPECT_EQ(LiveIds(), (std::vector<std::string>{"t01", "t03"}));
}

// Article pages share one render process, a navigation page gets a process of its own, and no
// helper process runs beyond those.
TEST_F(TabLifecycleTest, ArticlePagesShareOneProcessAWebPageHasItsOwnAndNoOtherHelperRuns) {
    AddArticles(3);
    std::vector<qint64> pids;
    for (int i = 1; i <= 3; ++i) {
        CWebPageDlg* page = Open(i);
        ASSERT_NE(page, nullptr);
        // The process id of each article page, to be compared after all three have loaded.
        pids.push_back(page->Browser()->page()->renderProcessPid());
    }
    EXPECT_GT(pids[0], 0);
    EXPECT_EQ(pids[1], pids[0]);
    EXPECT_EQ(pids[2], pids[0]);
    EXPECT_EQ(Reading().LivePageCount(), 3);

    const QString file = QString::fromStdString(m_temp->Root().string()) + "/home.html";
    QFile html(file);
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<html><body><h1 id='mark'>首页</h1></body></html>");
    html.close();
    // A navigation page, not an article page, made with the reading dialog as its parent.
    auto* web = new CWebPageDlg(CWebPageDlg::kNavigation);
    web->Create(&Reading());
    web->show();
    QSignalSpy loaded(web->Browser(), &QWebEngineView::loadFinished);
    web->Navigate(file);
    ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; }, 30000));
    EXPECT_TRUE(loaded.first().at(0).toBool());
    const qint64 web_pid = web->Browser()->page()->renderProcessPid();
    EXPECT_GT(web_pid, 0);
    // The navigation page must not share the articles' render process.
    EXPECT_NE(web_pid, pids[0]);

    // No helper runs that serves no page: the drawing processes of these
    // pages and, with the sandbox on, the zygote they are forked from.
    const bool sandbox_off = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    int zygotes = 0;
    int unsandboxed_zygotes = 0;
    std::vector<qint64> drawing;
    // Every helper is sorted by the --type in its command line. A renderer counts as a drawing
    // process, a zygote is counted, and any other helper of the engine fails the test.
    for (const zel_test::CChildProcess& child : zel_test::DescendantProcesses()) {
        if (child.args.find("--type=renderer") != std::string::npos) {
            drawing.push_back(child.pid);
        } else if (child.args.find("--type=zygote") != std::string::npos) {
            ++zygotes;
            // A zygote started with --no-zygote-sandbox runs unsandboxed; none may run.
            unsandboxed_zygotes += child.args.find("--no-zygote-sandbox") != std::string::npos;
        } else if (child.args.find("QtWebEngineProcess") != std::string::npos) {
            ADD_FAILURE() << "a helper of another kind: " << child.args;
        }
    }
    EXPECT_EQ(unsandboxed_zygotes, 0);
    // The exact set of drawing processes is checked only with the sandbox off, where the engine
    // starts no zygote.
    if (sandbox_off) {
        // Without zygotes the drawing processes are started directly: one
        // for the articles, one for the web page.
        EXPECT_EQ(zygotes, 0);
        std::vector<qint64> expected{pids[0], web_pid};
        std::sort(expected.begin(), expected.end());
        std::sort(drawing.begin(), drawing.end());
        EXPECT_EQ(drawing, expected);
    }
}

// The flags given by the operator are kept. The program's process limit and zygote flag are added
// only where the operator set neither, and --single-process takes both away.
TEST(EngineFlags, TheProgramsProcessModelIsAddedWhereTheOperatorChoseNone) {
    const struct {
        const char* given;
        bool sandbox_disabled;
        const char* expected;
    } cases[] = {
        {"", false, "--renderer-process-limit=1 --no-unsandboxed-zygote"},
        {"", true, "--renderer-process-limit=1 --no-zygote"},
        {"--no-sandbox", false, "--no-sandbox --renderer-process-limit=1 --no-zygote"},
        {"--renderer-process-limit=4", false, "--renderer-process-limit=4 --no-unsandboxed-zygote"},
        {"--process-per-site", true, "--process-per-site --no-zygote"},
        {"--no-zygote --no-sandbox", false, "--no-zygote --no-sandbox --renderer-process-limit=1"},
        {"--zygote-cmd-prefix=x", true, "--zygote-cmd-prefix=x --renderer-process-limit=1"},
        {"--single-process", true, "--single-process"},
    };
    // Tracing the cases: with nothing given, --renderer-process-limit=1 is added, then
    // --no-unsandboxed-zygote with the sandbox on or --no-zygote with it off. A given --no-sandbox
    // counts as the sandbox being off. A given limit, or --process-per-site, stops the limit being
    // added, and a given --no-zygote or --zygote-cmd-prefix stops the zygote flag.
    for (const auto& c : cases) {
        EXPECT_EQ(CHtmlCtrl::EngineFlags(c.given, c.sandbox_disabled).toStdString(), c.expected)
            << "given \"" << c.given << "\", sandbox disabled " << c.sandbox_disabled;
    }
}

// The profile value is read as a whole number and clamped to at least 1 and at most 50. An unset
// or unreadable value gives the default.
TEST(LiveArticlePages, TheProfileValueIsKeptWithinItsBounds) {
    zel_test::CTempFolder temp("zel-tabs-prefs");
    const struct {
        const char* value;  // nullptr: not set
        int pages;
    } cases[] = {
        {nullptr, prefs::kDefaultLiveArticlePages},
        {"1", 1},
        {"0", 1},
        {"-3", 1},
        {"50", 50},
        {"51", 50},
        {"7", 7},
        {"many", prefs::kDefaultLiveArticlePages},
    };
    QSettings ini(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat);
    for (const auto& c : cases) {
        if (c.value) {
            ini.setValue(QStringLiteral("Reading/LiveArticlePages"), QString::fromUtf8(c.value));
        } else {
            ini.remove(QStringLiteral("Reading/LiveArticlePages"));
        }
        // The change is written to the file before LiveArticlePages reads the profile.
        ini.sync();
        EXPECT_EQ(prefs::LiveArticlePages(), c.pages) << (c.value ? c.value : "(not set)");
    }
    // Setting a value above the limit reads back as the maximum, so setting clamps too.
    prefs::SetLiveArticlePages(80);
    EXPECT_EQ(prefs::LiveArticlePages(), prefs::kMaxLiveArticlePages);
    // Removed so other tests start from the default.
    ini.remove(QStringLiteral("Reading/LiveArticlePages"));
}

}  // namespace
