// Reading comfort on real pages: the find bar in article and web pages, the
// zoom steps with their limits and the levels remembered in the profile, the
// reading themes (on screen only: printing shows the day look) and the
// keys that move through a page and through a web page's history.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWheelEvent>
#include <memory>
#include <optional>

#include "WidgetTestSupport.h"
#include "client/browse/BrowseHost.h"
#include "client/browse/MaterialListDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/store/MaterialStore.h"
#include "client/webpage/FindBar.h"
#include "client/webpage/PageFinder.h"
#include "client/webpage/ReadingPrefs.h"
#include "client/webpage/WebPageDlg.h"
#include "client/webpage/ZoomSteps.h"
#include "material/TableRecords.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "plinth/widgets/SortListCtrl.h"
#include "plinth/widgets/TabWnd.h"
#include "resources/SiteHosts.h"
#include "tabula/TableStruct.h"
#include "tests/client/PageScript.h"
#include "tests/support/TempFolder.h"

namespace {

using zel_test::Pump;
using zel_test::WaitUntil;

// Runs the reading window and web pages against real Qt WebEngine pages to test the find bar, zoom
// levels, reading themes, printing and keys. The fixture clears the profile's Reading and WebZoom
// groups, opens a material store in a temporary folder and adds three articles. Reading builds the
// window on first use and Restart drops it, so the next call starts from the saved settings.
// WaitForLoad, Open and Finish wait on signals spied before the action. Colours are read back from
// page scripts and judged by contrast ratio, and web navigation uses small local HTTP servers.
std::string Str(const QString& s) {
    return s.toStdString();
}

using zel_test::RunScript;

// The spy exists before start runs, so a load that finishes at once is still counted. The result
// is false after 30 seconds without a signal, and otherwise the success flag of the last finished
// load.
bool WaitForLoad(CWebPageDlg* page, const std::function<void()>& start) {
    QSignalSpy finished(page->Browser(), &QWebEngineView::loadFinished);
    start();
    if (!WaitUntil([&] { return finished.count() > 0; }, 30000)) {
        return false;
    }
    return finished.last().at(0).toBool();
}

// The profile's reading settings back to their defaults.
void ForgetReadingSettings() {
    // Called in both SetUp and TearDown, so a level or theme saved by one test never reaches the
    // next.
    QSettings ini(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat);
    ini.remove(QStringLiteral("Reading"));
    ini.remove(QStringLiteral("WebZoom"));
}

// An RGB colour from the computed style text "rgb(r, g, b)".
QColor CssColor(const QString& text) {
    // Example: "rgb(244, 236, 216)" gives QColor(244, 236, 216); for "rgba(0, 0, 0, 0)" the fourth
    // part is ignored and the result is black. Text with fewer than three parts gives an invalid
    // colour, which equals no valid one.
    const QStringList parts = QString(text)
                                  .remove(QStringLiteral("rgba("))
                                  .remove(QStringLiteral("rgb("))
                                  .remove(QLatin1Char(')'))
                                  .split(QLatin1Char(','));
    if (parts.size() < 3) {
        return {};
    }
    return QColor(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(),
                  parts[2].trimmed().toInt());
}

// Relative luminance as WCAG defines it: each 0..255 channel is linearised, using the
// straight-line part at or below 0.03928, and then weighted. White gives 1, black 0 and pure red
// 0.2126.
double Luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // A ratio from 1 to 21, whichever colour is lighter: black on white is 1.05 / 0.05 = 21, and
    // pure red on black is 0.2626 / 0.05 = 5.25.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The reading window's host cut down to its store; class bar and link calls do nothing here.
class CTestHost : public IBrowseHost {
public:
    CMaterialStore* GetStore() const override { return store; }
    void ToggleClassBar() override {}
    void OpenLink(const QString&) override {}
    CMaterialStore* store = nullptr;
};

// The fixture article: Chinese and Latin text, the Latin word in three
// cases, and enough paragraphs to scroll.
const char* const kArticle =
    "<p>申论写作要点: 政策名称要写全。</p>"
    "<p>Policy one, policy two, POLICY three.</p>"
    "<p>再说一次政策名称。</p>";

class ReadingComfortTest : public ::testing::Test {
protected:
    // The table structures are registered once, before any store of the suite opens, and freed
    // after the last test.
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override {
        ForgetReadingSettings();
        m_temp.emplace("zel-comfort");
        // The store file lives inside the temporary folder, so each test starts from a fresh
        // database; Connect reports success as 1.
        m_store = std::make_unique<CMaterialStore>(m_temp->Root().string() + "/zozud.dll");
        ASSERT_EQ(m_store->Connect(), 1);
        m_host.store = m_store.get();
        // "long" is the fixture text plus 200 numbered paragraphs, enough to scroll by whole
        // screens; the other two articles are short.
        std::string longer = kArticle;
        for (int i = 0; i < 200; ++i) {
            longer += "<p>第" + std::to_string(i) + "段正文。</p>";
        }
        AddArticle("a1", "申论范文", kArticle);
        AddArticle("a2", "行测技巧", "<p>另一篇文章。</p>");
        AddArticle("long", "长文", longer);
    }
    void TearDown() override {
        // The window and its pages go first, and a pump of the event loop lets their pending work
        // run before the connection handle, the store and its folder are released.
        m_window.reset();
        Pump(20);
        m_handle.reset();
        m_store.reset();
        m_temp.reset();
        ForgetReadingSettings();
    }

    void AddArticle(const std::string& id, const std::string& title, const std::string& content) {
        // Each call replaces m_handle, and the fixture holds the last handle's connection until
        // TearDown.
        CAdoConnection* db =
            m_handle.emplace(m_store->GetConnectMgr().GetAdoConnectionHandle()).GetConnection();
        CTableOperatorFS_News op;
        op.SetConnection(db);
        CTableRecordFS_News r;
        r.Init();
        r.m_NewsID.SetValue(id);
        r.m_ClassID.SetValue("k");
        r.m_AddDate.m_value = *COleDateTime::Parse("2024-03-01 08:00:00");
        r.m_Title.SetValue(title);
        r.m_Content.SetValue(content);
        // All three articles share class "k" and one date; Add returns 1 when the row is stored.
        ASSERT_EQ(op.Add(r), 1) << id;
    }

    // The reading window inside a main window (whose status bar shows the
    // zoom level), made anew after a "restart".
    CReadingDlg& Reading() {
        // The window is built on the first call, or the first after Restart, using whatever
        // settings the profile holds at that moment.
        if (!m_window) {
            m_window = std::make_unique<QMainWindow>();
            auto* reading = new CReadingDlg(&m_host);
            m_window->setCentralWidget(reading);
            // The status bar is shown because zoom changes report their level there, and
            // StatusText reads it.
            m_window->statusBar()->show();
            m_window->resize(1000, 700);
            m_window->show();
            reading->LoadHistoryAndFavorites();
            m_window->activateWindow();
            // Key clicks in the tests go to the focus widget, which needs an active window.
            EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        }
        // The central widget is the CReadingDlg set above, so the cast holds.
        return *static_cast<CReadingDlg*>(m_window->centralWidget());
    }
    void Restart() {
        // Dropping the window and pumping events stands in for quitting; saved preferences stay in
        // the profile.
        m_window.reset();
        Pump(20);
    }
    // Opens the article and waits until its page has loaded.
    CWebPageDlg* Open(const std::string& id) {
        CReadingDlg& reading = Reading();
        reading.OpenMaterialById(id);
        // FindPage gives null when opening produced no page item, and that is reported as a
        // failure.
        CPageItem* item = reading.FindPage(id);
        if (!item || !item->page) {
            ADD_FAILURE() << "no page for " << id;
            return nullptr;
        }
        CWebPageDlg* page = item->page;
        // The page loads once the event loop runs.
        QSignalSpy loaded(page->Browser(), &QWebEngineView::loadFinished);
        if (!WaitUntil([&] { return loaded.count() > 0; }, 30000)) {
            ADD_FAILURE() << "page of " << id << " did not load";
        }
        // The page is returned even after a load timeout, since the failure is already recorded.
        return page;
    }
    QString StatusText() { return m_window->statusBar()->currentMessage(); }

    // Waits for the finder's answer to what the action started.
    static bool Finish(CFindBar* bar, const std::function<void()>& action) {
        // The spy is made before the action, so an answer given during it still counts; WaitUntil
        // uses its default timeout here.
        QSignalSpy found(bar->Finder(), &CPageFinder::found);
        action();
        return WaitUntil([&] { return found.count() > 0; });
    }

    std::optional<zel_test::CTempFolder> m_temp;
    std::unique_ptr<CMaterialStore> m_store;
    std::optional<CAdoConnectionHandle> m_handle;
    CTestHost m_host;
    zel_test::CMessageRecorder m_messages;
    // Declared after m_messages, so the recorder is built before the guard that refers to it and
    // destroyed after it.
    CScopedMessagePresenter m_guard{&m_messages};
    // Declared last and so destroyed first, though TearDown already resets it.
    std::unique_ptr<QMainWindow> m_window;
};

TEST(ZoomStepsTest, StepsStopAtTheLimitsAndProfileValuesComeToAStep) {
    struct Case {
        int level, up, down, sanitized;
    };
    // Each case gives a level, one step up, one step down, and what a profile value becomes. For
    // 120, which lies between steps, up goes to 125 and down to 110. 49 goes up to the bottom step
    // 50 and down stays there. 1000 and 301 come down to 300, while 0 and -5 become 100, not a
    // limit.
    const Case cases[] = {
        {100, 110, 90, 100},  {50, 67, 50, 50},  {300, 300, 250, 300}, {67, 75, 50, 67},
        {120, 125, 110, 125}, {49, 50, 50, 50},  {301, 300, 300, 300}, {1000, 300, 300, 300},
        {0, 50, 50, 100},     {-5, 50, 50, 100}, {250, 300, 200, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(zoom::StepUp(c.level), c.up);
        EXPECT_EQ(zoom::StepDown(c.level), c.down);
        EXPECT_EQ(zoom::Sanitize(c.level), c.sanitized);
    }
}

TEST_F(ReadingComfortTest, FindBarCountsAndMovesInChineseAndLatinText) {
    CWebPageDlg* page = Open("a1");
    ASSERT_NE(page, nullptr);
    CFindBar* bar = page->FindBar();
    ASSERT_TRUE(bar->isHidden());
    // Ctrl+F from the page opens the bar with the focus in its box.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Ctrl+F goes to whichever widget inside the page holds the focus, as a user's key would.
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->TextBox()->hasFocus());
    // The bar sits below the browser and inside the page.
    EXPECT_LE(bar->geometry().bottom(), page->height());
    EXPECT_LE(page->Browser()->geometry().bottom(), bar->geometry().top());

    struct Case {
        const char* text;
        bool case_sensitive;
        int matches;
    };
    // The fixture article holds the Chinese term twice, and the Latin word as Policy, policy and
    // POLICY. A case-insensitive search therefore finds 3 and a case-sensitive one finds 1.
    const Case cases[] = {
        {"政策名称", false, 2}, {"policy", false, 3}, {"policy", true, 1},
        {"POLICY", true, 1},    {"Policy", false, 3}, {"不存在的词", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bar->CaseBox()->setChecked(c.case_sensitive);
        ASSERT_TRUE(Finish(bar, [&] { bar->TextBox()->setText(QString::fromUtf8(c.text)); }));
        EXPECT_EQ(bar->Finder()->Matches(), c.matches);
        // The label shows the current match, the first after a new search, and the total; zero
        // matches gives a fixed not-found text.
        EXPECT_EQ(Str(bar->CountLabel()->text()),
                  c.matches ? "第 1 个，共 " + std::to_string(c.matches) + " 个" : "未找到");
    }
    bar->CaseBox()->setChecked(false);

    // Enter moves on, Shift+Enter back, both wrap round.
    ASSERT_TRUE(Finish(bar, [&] { bar->TextBox()->setText(QStringLiteral("policy")); }));
    // From match 1, Enter goes to 2, then 3, and wraps to 1; Shift+Enter then wraps back to 3 and
    // goes on to 2.
    const std::pair<Qt::KeyboardModifiers, const char*> steps[] = {
        {Qt::NoModifier, "第 2 个，共 3 个"},    {Qt::NoModifier, "第 3 个，共 3 个"},
        {Qt::NoModifier, "第 1 个，共 3 个"},    {Qt::ShiftModifier, "第 3 个，共 3 个"},
        {Qt::ShiftModifier, "第 2 个，共 3 个"},
    };
    for (const auto& [modifiers, expected] : steps) {
        ASSERT_TRUE(
            Finish(bar, [&] { QTest::keyClick(bar->TextBox(), Qt::Key_Return, modifiers); }));
        EXPECT_EQ(Str(bar->CountLabel()->text()), expected);
    }
    // The buttons do what the keys do.
    ASSERT_TRUE(Finish(bar, [&] { QTest::mouseClick(bar->NextButton(), Qt::LeftButton); }));
    EXPECT_EQ(Str(bar->CountLabel()->text()), "第 3 个，共 3 个");
    ASSERT_TRUE(Finish(bar, [&] { QTest::mouseClick(bar->PreviousButton(), Qt::LeftButton); }));
    EXPECT_EQ(Str(bar->CountLabel()->text()), "第 2 个，共 3 个");

    // With only the current match marked, moving still counts right and the
    // match is the page's selection.
    bar->HighlightAllBox()->setChecked(false);
    // FindNext from 2 gives 3 and then wraps to 1. The selection is lowercased because the matched
    // word's case differs from match to match.
    for (const char* expected : {"第 3 个，共 3 个", "第 1 个，共 3 个"}) {
        ASSERT_TRUE(Finish(bar, [&] { bar->FindNext(); }));
        EXPECT_EQ(Str(bar->CountLabel()->text()), expected);
        EXPECT_EQ(Str(RunScript(page->Browser(), QStringLiteral("String(getSelection())"))
                          .toString()
                          .toLower()),
                  "policy");
    }
    // Turning highlighting back on searches again, so the count returns to the first match.
    ASSERT_TRUE(Finish(bar, [&] { bar->HighlightAllBox()->setChecked(true); }));
    EXPECT_EQ(Str(bar->CountLabel()->text()), "第 1 个，共 3 个");

    // Esc closes the bar and gives the page the keyboard back.
    QTest::keyClick(bar->TextBox(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(bar->Finder()->Text().isEmpty());
    // With the bar gone the browser reaches the page's bottom, within the margin plus one pixel.
    EXPECT_GE(page->Browser()->geometry().bottom(), page->height() - CWebPageDlg::kMargin - 1);

    // The right-click menu's "查找…" opens it again, with the last text,
    // searched on from where the user was.
    std::unique_ptr<QMenu> menu = page->Browser()->CreateContextMenu();
    // The action is looked up by object name first and by its text otherwise.
    auto* find = menu->findChild<QAction*>(QStringLiteral("find"));
    if (!find) {
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("查找…")) {
                find = a;
            }
        }
    }
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(Str(find->text()), "查找…");
    // The search runs again with the remembered text, so the total is 3 again.
    ASSERT_TRUE(Finish(bar, [&] { find->trigger(); }));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(Str(bar->TextBox()->text()), "policy");
    EXPECT_EQ(bar->Finder()->Matches(), 3);
    EXPECT_TRUE(bar->CountLabel()->text().endsWith(QStringLiteral("共 3 个")));
}

// The bar fits its page: on a narrow page (a side bar beside it, a scale
// factor of 2) its two choices move to a second row and nothing overlaps.
TEST_F(ReadingComfortTest, FindBarFitsWideAndNarrowPages) {
    CWebPageDlg* page = Open("a1");
    ASSERT_NE(page, nullptr);
    page->ShowFindBar();
    CFindBar* bar = page->FindBar();
    // Widths go from wide to narrow in one window. At each width every child must lie inside the
    // bar, be at least as wide as the smaller of its two size hints, and overlap no child checked
    // before it.
    for (int width : {1000, 700, 520, 420}) {
        SCOPED_TRACE(width);
        m_window->resize(width, 600);
        Pump(20);
        const std::vector<QWidget*> parts = {
            bar->TextBox(), bar->PreviousButton(), bar->NextButton(), bar->HighlightAllBox(),
            bar->CaseBox(), bar->CountLabel(),     bar->CloseButton()};
        std::vector<QRect> boxes;
        for (QWidget* w : parts) {
            const QRect box(w->mapTo(bar, QPoint(0, 0)), w->size());
            EXPECT_TRUE(bar->rect().contains(box)) << Str(w->objectName());
            EXPECT_GE(w->width(), std::min(w->sizeHint().width(), w->minimumSizeHint().width()))
                << Str(w->objectName());
            for (const QRect& other : boxes) {
                EXPECT_FALSE(box.intersects(other)) << Str(w->objectName());
            }
            boxes.push_back(box);
        }
        // Only the extremes fix the layout: 1000 must be one row and 420 two rows, while 700 and
        // 520 may be either.
        if (width == 1000 || width == 420) {
            EXPECT_EQ(bar->TwoRows(), width == 420);
        }
        EXPECT_LE(page->Browser()->geometry().bottom(), bar->geometry().top());
        EXPECT_LE(bar->geometry().bottom(), page->height());
    }
}

// An article opened from a full-text search shows the term found by the
// same find bar, and leaves the keyboard to the page for reading.
TEST_F(ReadingComfortTest, AFullTextHitOpensWithTheFindBarOnItsTerm) {
    Reading().FullTextBox()->setChecked(true);
    Reading().SearchBox()->setText(QStringLiteral("政策名称"));
    // With full-text mode on, Enter runs the search for the term and fills the list page.
    QTest::keyClick(Reading().SearchBox(), Qt::Key_Return);
    CSortListCtrl* list = Reading().ListPage()->List();
    // Both articles hold the term; the short one is opened.
    int row = -1;
    for (int i = 0; i < list->GetItemCount(); ++i) {
        // Each row's data holds the article id.
        if (list->GetItemData(i).toString() == QLatin1String("a1")) {
            row = i;
        }
    }
    ASSERT_GE(row, 0);
    int matches = -1;
    // articleHighlighted reports the match count once the opened page has searched; -1 means no
    // report yet.
    QObject::connect(&Reading(), &CReadingDlg::articleHighlighted,
                     [&](const QString&, int n) { matches = n; });
    list->SelectItem(row);
    // The signal is emitted by hand so the list reacts as it would to a double click.
    emit list->itemDoubleClicked(row);
    ASSERT_TRUE(WaitUntil([&] { return matches >= 0; }));
    EXPECT_EQ(matches, 2);
    CWebPageDlg* page = Reading().CurrentArticlePage();
    ASSERT_NE(page, nullptr);
    CFindBar* bar = page->FindBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(Str(bar->TextBox()->text()), "政策名称");
    EXPECT_EQ(Str(bar->CountLabel()->text()), "第 1 个，共 2 个");
    // The term is marked but the keyboard stays in the page, so reading keys still reach it.
    EXPECT_FALSE(bar->TextBox()->hasFocus());
    EXPECT_TRUE(page->Browser()->isAncestorOf(QApplication::focusWidget()));
    Reading().FullTextBox()->setChecked(false);
}

TEST_F(ReadingComfortTest, ZoomStepsToItsLimitsAndEveryArticlePageKeepsTheLevel) {
    CWebPageDlg* first = Open("a1");
    CWebPageDlg* page = Open("a2");
    ASSERT_TRUE(first && page);
    // The level is 100 at first because SetUp removed any saved level.
    EXPECT_EQ(page->ZoomPercent(), 100);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && page->isAncestorOf(focus));

    // Ctrl+= and Ctrl++ both step up: 100 to 110, a browser factor of 1.1, then 110 to 125.
    QTest::keyClick(focus, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 110);
    EXPECT_DOUBLE_EQ(page->Browser()->zoomFactor(), 1.1);
    EXPECT_EQ(Str(StatusText()), "缩放 110%");
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 125);
    // The other article page follows.
    EXPECT_EQ(first->ZoomPercent(), 125);
    // Ctrl+0 goes straight back to 100.
    QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 100);
    EXPECT_EQ(Str(StatusText()), "缩放 100%");

    // Down to 50 % and one past it; up to 300 % and one past it.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    }
    EXPECT_EQ(page->ZoomPercent(), 50);
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 50);
    EXPECT_EQ(Str(StatusText()), "缩放 50%");
    // Twelve steps up from 50 reach 300, and one more stays there; the browser factor is the level
    // divided by 100.
    for (int i = 0; i < 12; ++i) {
        page->ZoomIn();
    }
    EXPECT_EQ(page->ZoomPercent(), 300);
    page->ZoomIn();
    EXPECT_EQ(page->ZoomPercent(), 300);
    EXPECT_DOUBLE_EQ(page->Browser()->zoomFactor(), 3.0);

    // Ctrl with the wheel: a step a notch, down here; the wheel alone
    // changes nothing.
    QWidget* surface = page->Browser()->focusProxy();
    ASSERT_NE(surface, nullptr);
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(50, 50);
        QWheelEvent event(at, surface->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(surface, &event);
    };
    // A full notch of 120 steps down from 300 to 250. Two half notches of 60 add up to one step,
    // 250 to 200. Without Ctrl the wheel leaves the level at 200.
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 250);
    wheel(-60, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 250);
    wheel(-60, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 200);
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(page->ZoomPercent(), 200);
    // Keys go on from the level the wheel left: 200 down to 175, then to 150.
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 175);
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(page->ZoomPercent(), 150);

    // The next day: a new reading window shows articles at 150 %.
    Restart();
    CWebPageDlg* again = Open("a1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ZoomPercent(), 150);
    // The factor reaches the loaded page later than the level is set, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return again->Browser()->zoomFactor() == 1.5; }));
    // A level edited into the profile by hand comes to a step.
    QSettings(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat)
        .setValue(QStringLiteral("Reading/ArticleZoom"), QStringLiteral("abc"));
    EXPECT_EQ(prefs::ArticleZoom(), 100);
}

TEST_F(ReadingComfortTest, ThemesColourTheScreenOnlyAndAreRemembered) {
    CWebPageDlg* page = Open("a1");
    ASSERT_NE(page, nullptr);
    // Reads three computed colours from the page: the body's background, the body's text, and the
    // first font element, which is the title's red font in the article frame.
    auto colours = [&](CWebPageDlg* p) {
        const QVariantList v =
            RunScript(p->Browser(),
                      QStringLiteral("[getComputedStyle(document.body).backgroundColor,"
                                     " getComputedStyle(document.body).color,"
                                     " getComputedStyle(document.querySelector('font')).color]"))
                .toList();
        EXPECT_EQ(v.size(), 3);
        return v.size() == 3
                   ? std::array<QColor, 3>{CssColor(v[0].toString()), CssColor(v[1].toString()),
                                           CssColor(v[2].toString())}
                   : std::array<QColor, 3>{};
    };
    // Day: the article's own look (no background, red title).
    EXPECT_EQ(Reading().GetReadingTheme(), ReadingTheme::Day);
    EXPECT_EQ(colours(page)[2], QColor(255, 0, 0));

    // Night from the theme box: the open page changes at once.
    QComboBox* box = Reading().ThemeBox();
    ASSERT_EQ(Str(box->itemText(1)), "夜间");
    // setCurrentIndex alone does not emit activated, so the signal is sent as a user's choice
    // would send it.
    box->setCurrentIndex(1);
    emit box->activated(1);
    std::array<QColor, 3> night;
    // The theme reaches the page through its script, so the colours are polled until the
    // background turns dark.
    ASSERT_TRUE(WaitUntil([&] {
        night = colours(page);
        return night[0].lightness() < 60;
    }));
    // Body text must reach a contrast of 7 against the background. The title must stay clearly red
    // and reach at least 4.5.
    EXPECT_GE(Contrast(night[1], night[0]), 7.0);
    // The title stays red, and readable on the dark page.
    EXPECT_GT(night[2].red(), night[2].green() + 80);
    EXPECT_GT(night[2].red(), night[2].blue() + 80);
    EXPECT_GE(Contrast(night[2], night[0]), 4.5);

    // A page opened now, and after a restart, is dark from the start.
    CWebPageDlg* second = Open("a2");
    ASSERT_NE(second, nullptr);
    EXPECT_LT(colours(second)[0].lightness(), 60);
    Restart();
    EXPECT_EQ(Str(Reading().ThemeBox()->currentText()), "夜间");
    page = Open("a1");
    ASSERT_NE(page, nullptr);
    EXPECT_LT(colours(page)[0].lightness(), 60);

    // Sepia and back to day from the page's own menu.
    std::unique_ptr<QMenu> menu = page->Browser()->CreateContextMenu();
    // The theme actions are found by object name, theme-sepia and theme-day.
    auto* sepia = menu->findChild<QAction*>(QStringLiteral("theme-sepia"));
    ASSERT_NE(sepia, nullptr);
    EXPECT_EQ(Str(sepia->text()), "护眼");
    sepia->trigger();
    // A choice from the page's menu also updates the window's theme box and the saved preference.
    EXPECT_EQ(Str(Reading().ThemeBox()->currentText()), "护眼");
    ASSERT_TRUE(WaitUntil([&] { return colours(page)[0] == QColor(0xf4, 0xec, 0xd8); }));
    EXPECT_EQ(prefs::Theme(), ReadingTheme::Sepia);
    menu = page->Browser()->CreateContextMenu();
    menu->findChild<QAction*>(QStringLiteral("theme-day"))->trigger();
    ASSERT_TRUE(WaitUntil([&] { return colours(page)[2] == QColor(255, 0, 0); }));
    // Day leaves no style element with id zel-reading-theme behind, so the page shows its own
    // look.
    EXPECT_EQ(RunScript(page->Browser(),
                        QStringLiteral("document.getElementById('zel-reading-theme') === null"))
                  .toBool(),
              true);
}

TEST_F(ReadingComfortTest, PrintingANightPageShowsTheDayLook) {
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    // The printed look can only be checked once Ghostscript turns the PDF into a picture.
    ASSERT_FALSE(gs.isEmpty()) << "ghostscript (scripts/bootstrap.sh) renders the printed file";
    // Night is saved before the page opens, so the page starts dark.
    prefs::SetTheme(ReadingTheme::Night);
    CWebPageDlg* page = Open("a1");
    ASSERT_NE(page, nullptr);
    // A transparent body background means the night style has not reached the page yet.
    ASSERT_TRUE(WaitUntil([&] {
        return RunScript(page->Browser(),
                         QStringLiteral("getComputedStyle(document.body).backgroundColor"))
                   .toString() != QLatin1String("rgba(0, 0, 0, 0)");
    }));
    const QString dir = QString::fromStdString(m_temp->Root().string());
    // The printer is handed to PrintView as a shared pointer; the print ends later, when
    // printFinished is emitted.
    auto printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(dir + QStringLiteral("/night.pdf"));
    QSignalSpy printed(page->Browser(), &QWebEngineView::printFinished);
    ASSERT_TRUE(CHtmlCtrl::PrintView(page->Browser(), printer));
    // Printing may take up to 60 seconds; after that the success flag of the first report is
    // checked.
    ASSERT_TRUE(WaitUntil([&] { return printed.count() > 0; }, 60000));
    ASSERT_TRUE(printed.first().at(0).toBool());

    // The first printed page as a picture: white paper, dark text.
    QProcess render;
    // Ghostscript renders only page 1, at 40 dpi to keep the picture small, into a raw PPM file
    // that QImage reads.
    render.start(
        gs, {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
             QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=ppmraw"), QStringLiteral("-r40"),
             QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=1"),
             QStringLiteral("-sOutputFile=") + dir + QStringLiteral("/night.ppm"),
             dir + QStringLiteral("/night.pdf")});
    ASSERT_TRUE(render.waitForFinished(60000));
    ASSERT_EQ(render.exitCode(), 0) << Str(QString::fromUtf8(render.readAllStandardError()));
    QImage sheet(dir + QStringLiteral("/night.ppm"));
    ASSERT_FALSE(sheet.isNull());
    int dark = 0, red = 0;
    // Every pixel is counted: dark means lightness under 80, and red means a strong red with
    // little green or blue.
    for (int y = 0; y < sheet.height(); ++y) {
        for (int x = 0; x < sheet.width(); ++x) {
            const QColor c = sheet.pixelColor(x, y);
            dark += c.lightness() < 80 ? 1 : 0;
            red += (c.red() > 200 && c.green() < 90 && c.blue() < 90) ? 1 : 0;
        }
    }
    const int all = sheet.width() * sheet.height();
    // With less than a tenth of the sheet dark, the paper is white with dark text; a night page
    // would darken most of it.
    EXPECT_LT(dark, all / 10) << "the paper is dark";
    EXPECT_GT(red, 0) << "the title is printed in its own red";
    // The screen stays in the night theme.
    EXPECT_EQ(Reading().GetReadingTheme(), ReadingTheme::Night);
}

TEST_F(ReadingComfortTest, KeysMoveThroughAnArticle) {
    CWebPageDlg* page = Open("long");
    ASSERT_NE(page, nullptr);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && page->Browser()->isAncestorOf(focus));
    // The page's vertical scroll position. Scrolling happens later than the key, so each check
    // waits.
    auto y = [&] { return page->Browser()->page()->scrollPosition().y(); };
    // End goes far down the long article, Home returns to the top, Space moves down by a screen
    // and Shift+Space moves back up.
    QTest::keyClick(focus, Qt::Key_End);
    ASSERT_TRUE(WaitUntil([&] { return y() > 1000; }));
    QTest::keyClick(focus, Qt::Key_Home);
    ASSERT_TRUE(WaitUntil([&] { return y() == 0; }));
    QTest::keyClick(focus, Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return y() > 100; }));
    const qreal down = y();
    QTest::keyClick(focus, Qt::Key_Space, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return y() < down; }));
    // Coming back to the page from the list gives it the keyboard again.
    Reading().Tabs()->SetCurPage(0);
    Reading().Tabs()->SetCurPage(page);
    EXPECT_TRUE(page->Browser()->isAncestorOf(QApplication::focusWidget()));
}

// A small web site on 127.0.0.1: every address answers with a page naming
// the path.
class CTinySite {
public:
    CTinySite() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    // The path is the second space-separated word of the request line; "GET /one
                    // HTTP/1.1" gives "/one". The whole request is read at once.
                    const QByteArray head = s->readAll();
                    const QByteArray path = head.split(' ').value(1);
                    // The 2000 x's give the page a real body, and "page" followed by the path is
                    // the only text the find bar looks for.
                    const QByteArray body = "<html><body><p>page " + path + "</p><p>" +
                                            QByteArray(2000, 'x') + "</p></body></html>";
                    // An HTTP/1.0 answer with its Content-Length, then the socket is closed and
                    // deleted once it has disconnected.
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString Url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2")
            .arg(m_server.serverPort())
            .arg(QLatin1String(path));
    }

private:
    QTcpServer m_server;
};

TEST_F(ReadingComfortTest, WebPagesGoBackAndForwardAndKeepALevelPerSite) {
    CTinySite a, b;
    QMainWindow window;
    // A navigation page in its own main window, outside the reading window.
    auto* page = new CWebPageDlg(CWebPageDlg::kNavigation);
    page->Create(&window);
    window.setCentralWidget(page);
    window.statusBar()->show();
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_TRUE(WaitForLoad(page, [&] { page->Navigate(a.Url("/one")); }));
    page->FocusPage();
    // Two steps up from 100, to 110 and then 125, saved for site a.
    page->ZoomIn();
    page->ZoomIn();
    EXPECT_EQ(page->ZoomPercent(), 125);
    EXPECT_EQ(Str(window.statusBar()->currentMessage()), "缩放 125%");
    ASSERT_TRUE(WaitForLoad(page, [&] { page->Navigate(a.Url("/two")); }));
    EXPECT_EQ(page->ZoomPercent(), 125);  // the same site
    // b differs from a only by port and gets 100, so a site includes the port.
    ASSERT_TRUE(WaitForLoad(page, [&] { page->Navigate(b.Url("/three")); }));
    EXPECT_EQ(page->ZoomPercent(), 100);  // another site, its own level

    // Alt+Left twice, Alt+Right once, wherever the focus is in the window.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : page;
    ASSERT_TRUE(WaitForLoad(page, [&] { QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier); }));
    EXPECT_EQ(Str(page->Browser()->url().path()), "/two");
    // Going back restores the level of the page's site.
    EXPECT_EQ(page->ZoomPercent(), 125);
    focus = QApplication::focusWidget() ? QApplication::focusWidget() : page;
    ASSERT_TRUE(WaitForLoad(page, [&] { QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier); }));
    EXPECT_EQ(Str(page->Browser()->url().path()), "/one");
    focus = QApplication::focusWidget() ? QApplication::focusWidget() : page;
    ASSERT_TRUE(WaitForLoad(page, [&] { QTest::keyClick(focus, Qt::Key_Right, Qt::AltModifier); }));
    EXPECT_EQ(Str(page->Browser()->url().path()), "/two");

    // The find bar works in web pages too.
    page->ShowFindBar(QStringLiteral("page"));
    EXPECT_TRUE(WaitUntil([&] { return page->FindBar()->Finder()->Matches() == 1; }));

    // A new page (the next day) shows the site at its level.
    auto* next = new CWebPageDlg(CWebPageDlg::kNavigation);
    next->Create(&window);
    ASSERT_TRUE(WaitForLoad(next, [&] { next->Navigate(a.Url("/four")); }));
    EXPECT_EQ(next->ZoomPercent(), 125);
    EXPECT_TRUE(WaitUntil([&] { return next->Browser()->zoomFactor() == 1.25; }));
    // Back to 100 % forgets the site.
    next->ZoomReset();
    EXPECT_EQ(prefs::SiteZoom(prefs::SiteOf(QUrl(a.Url("/")))), 100);
    EXPECT_FALSE(QSettings(QString::fromStdString(GetAppProfilePath()), QSettings::IniFormat)
                     .childGroups()
                     .contains(QStringLiteral("WebZoom")));
    // Article pages and local files have no site.
    EXPECT_TRUE(prefs::SiteOf(QUrl(QStringLiteral("zel-doc://page1/1"))).isEmpty());
    EXPECT_TRUE(prefs::SiteOf(QUrl::fromLocalFile(QStringLiteral("/tmp/help.html"))).isEmpty());
}

}  // namespace
