// The main frame and the navigation view together: toolbar, status bar,
// side bar, notification icon and menu, minimising, the page commands, the
// pressed buttons and the web search dialog.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "WidgetTestSupport.h"
#include "client/app/AboutDlg.h"
#include "client/app/InstanceChannel.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/HistoryFavDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/frame/MainFrame.h"
#include "client/frame/Profile.h"
#include "client/view/NavAddresses.h"
#include "client/view/SearchDlg.h"
#include "client/view/ZELClientView.h"
#include "material/TableRecords.h"
#include "plinth/core/ComputerId.h"
#include "plinth/core/Paths.h"
#include "plinth/i18n/Translations.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "resources/gui/ResourceIds.h"
#include "tabula/TableStruct.h"

namespace {

using zel_test::Pump;
using zel_test::WaitUntil;

QString Q(std::string_view s) {
    // The pointer and length are used together, so the view does not need a terminating zero.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A frame whose desktop has (or lacks) a notification area.
class CTestFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    // Tests set this field to pretend the desktop has, or lacks, a notification area; the override
    // below reports it to the frame.
    bool tray_available = false;

protected:
    bool IsSystemTrayAvailable() const override { return tray_available; }
};

// Receives what the frame opens in the default browser.
class CUrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    // The slot's name must match the "open" passed to setUrlHandler. Each URL the frame opens is
    // recorded in order.
    void open(const QUrl& url) { urls.push_back(url); }
};

class FrameTest : public ::testing::Test {
protected:
    // The table structure manager is created once for the whole suite and freed after its last
    // test.
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override {
        // While the guard lives, messages the client would show are recorded in m_messages, so
        // tests can check them instead of a dialog appearing.
        m_guard = std::make_unique<CScopedMessagePresenter>(&m_messages);
        // Each test starts as on a first run: no placement, no bar layout.
        OpenAppProfile()->clear();
    }
    void TearDown() override {
        // The frame is destroyed before the guard, so messages raised while it closes are still
        // recorded.
        m_frame.reset();
        m_guard.reset();
        // What the frame kept at closing stays with this test.
        OpenAppProfile()->clear();
    }

    // Frame, view and first update, as start-up makes them; then the event
    // loop runs until start-up has finished.
    void Start(const std::string& store_path = {}) {
        // With an empty path the frame is built with its default store, otherwise with the given
        // store file.
        m_frame = store_path.empty() ? std::make_unique<CTestFrame>()
                                     : std::make_unique<CTestFrame>(store_path);
        // The spies are made before OnCreate so signals sent during start-up are counted.
        m_closed = std::make_unique<QSignalSpy>(m_frame.get(), &CMainFrame::frameClosed);
        m_started = std::make_unique<QSignalSpy>(m_frame.get(), &CMainFrame::startupFinished);
        // The view is parented to the frame, and the raw pointer is never deleted by the test.
        m_view = new CZELClientView(m_frame.get());
        // OnCreate reports success with 0.
        ASSERT_EQ(m_frame->OnCreate(m_view), 0);
        m_view->OnInitialUpdate();
        // Hidden here because start-up shows the frame itself; StartupShowsTheFrameMaximised
        // checks it is still hidden at this point.
        m_frame->hide();
    }
    void FinishStartup() {
        ASSERT_TRUE(WaitUntil([&] { return m_started->count() > 0; }));
    }

    // Number of loads the web page started since the spy was made.
    std::unique_ptr<QSignalSpy> LoadSpy() {
        // Counts only loads started after the spy is made, so earlier start-up loads do not count.
        return std::make_unique<QSignalSpy>(m_view->WebPage()->Browser(),
                                            &QWebEngineView::loadStarted);
    }

    // Checks that the pressed buttons show exactly the current page.
    void ExpectPressed(int pressed_id) {
        // A button must be checked exactly when its id equals pressed_id. Passing 0 therefore
        // expects every button unchecked.
        for (int id : res::kToolbarButtons) {
            QAction* action = m_frame->GetToolBarAction(id);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->isChecked(), id == pressed_id) << "button " << id;
        }
    }

    zel_test::CMessageRecorder m_messages;
    std::unique_ptr<CScopedMessagePresenter> m_guard;
    std::unique_ptr<CTestFrame> m_frame;
    CZELClientView* m_view = nullptr;
    std::unique_ptr<QSignalSpy> m_closed;
    std::unique_ptr<QSignalSpy> m_started;
};

TEST_F(FrameTest, ToolbarHasTheNineCommandsInOrderWithTheirTips) {
    Start();
    QToolBar* bar = m_frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("工具栏"));
    EXPECT_EQ(m_frame->toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_EQ(bar->allowedAreas(), Qt::TopToolBarArea);
    EXPECT_EQ(bar->iconSize(), QSize(104, 35));
    const QList<QAction*> actions = bar->actions();
    ASSERT_EQ(actions.size(), 9);
    // Ids and tips follow the toolbar's order. The third button has an empty tip.
    const int expected_ids[] = {32772, 32778, 32785, 32774, 32775, 32777, 32776, 32780, 57670};
    const char* expected_tips[] = {"首页",         "本地资料库", "",         "在线考试", "论坛交流",
                                   "更新本地资料", "软件升级",   "意见反馈", "帮助信息"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(actions[i]->property("commandId").toInt(), expected_ids[i]);
        EXPECT_EQ(actions[i]->toolTip(), QString::fromUtf8(expected_tips[i]));
        EXPECT_FALSE(actions[i]->icon().isNull());
        EXPECT_TRUE(actions[i]->isEnabled());
    }
    // Status bar: its one text.
    ASSERT_NE(m_frame->GetStatusLabel(), nullptr);
    EXPECT_EQ(m_frame->GetStatusLabel()->text(), QStringLiteral("公务员考试知行匣"));
}

TEST_F(FrameTest, StartupShowsTheFrameMaximisedWithTheSideBarHidden) {
    Start();
    // Start-up has not finished yet, so the frame is still hidden.
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_EQ(m_frame->GetClassBar().windowTitle(), QStringLiteral("资料分类"));
    EXPECT_EQ(m_frame->dockWidgetArea(&m_frame->GetClassBar()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(m_frame->GetClassBar().GetSubWnd(), m_view->CategoryTree());
    FinishStartup();
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_TRUE(m_frame->isMaximized());
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    // The view works on the frame's own store object, not a copy.
    EXPECT_EQ(m_view->GetStore(), &m_frame->GetStore());
    EXPECT_TRUE(m_frame->GetStore().IsConnected());
    ASSERT_NE(m_frame->GetNetClient(), nullptr);
    ASSERT_NE(m_frame->GetTrayIcon(), nullptr);
    EXPECT_EQ(m_frame->GetTrayIcon()->toolTip(), QStringLiteral("公务员考试知行匣 － 学海苑出品"));
    EXPECT_EQ(m_view->CurrentPage(), NAV_HOME);
    ExpectPressed(res::ID_HOME);
    // A normal start-up shows the user no messages.
    EXPECT_TRUE(m_messages.entries.empty());
}

TEST_F(FrameTest, AStoreThatCannotOpenClosesTheFrameBeforeItIsShown) {
    // The store's folder is a regular file: nothing can be created there.
    const std::string blocker = zel_test::TestRoot() + "/not-a-folder";
    QFile f(QString::fromStdString(blocker));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Because not-a-folder is a regular file, nothing can be created beneath it and the store
    // cannot open.
    Start(blocker + "/zozud.dll");
    // The frame closes itself before start-up can finish.
    ASSERT_TRUE(WaitUntil([&] { return m_closed->count() > 0; }));
    Pump(100);
    // startupFinished never comes, and no tray icon is made.
    EXPECT_EQ(m_started->count(), 0);
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_EQ(m_frame->GetTrayIcon(), nullptr);
    ASSERT_FALSE(m_messages.entries.empty());
}

TEST_F(FrameTest, SavedBarStateInTheProfileIsRestoredButTheBarStartsHidden) {
    {
        // A layout with the side bar docked on the right, as a user left it.
        CMainFrame donor;
        CZELClientView* view = new CZELClientView(&donor);
        ASSERT_EQ(donor.OnCreate(view), 0);
        // The side bar is moved to the right and shown, so its saved state differs from the
        // default left dock.
        donor.removeDockWidget(&donor.GetClassBar());
        donor.addDockWidget(Qt::RightDockWidgetArea, &donor.GetClassBar());
        donor.GetClassBar().show();
        auto profile = OpenAppProfile();
        CSizingControlBar::GlobalSaveState(&donor, *profile, Q(res::kClassBarStateSection));
        // sync writes the layout out, so the frame built by Start reads it back.
        profile->sync();
    }
    Start();
    // The saved dock area is restored when the frame is created, before start-up ends.
    EXPECT_EQ(m_frame->dockWidgetArea(&m_frame->GetClassBar()), Qt::RightDockWidgetArea);
    FinishStartup();
    // The saved state showed the bar, yet start-up hides it.
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    auto profile = OpenAppProfile();
    profile->remove(Q(res::kClassBarStateSection));
}

TEST_F(FrameTest, TrayMenuItemsRunTheirCommands) {
    Start();
    FinishStartup();
    std::unique_ptr<QMenu> menu = m_frame->LoadTrayMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("托盘菜单"));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("打开知行匣(&S)"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("关于知行匣(&A)"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("退出(&E)"));
    EXPECT_EQ(items[0]->property("commandId").toInt(), 32781);
    EXPECT_EQ(items[1]->property("commandId").toInt(), 32782);
    EXPECT_EQ(items[2]->property("commandId").toInt(), 32783);

    // Open: shown maximised again.
    m_frame->showNormal();
    EXPECT_FALSE(m_frame->isMaximized());
    items[0]->trigger();
    ASSERT_TRUE(WaitUntil([&] { return m_frame->isMaximized(); }));

    // About: the portal page in the default browser, not the about box.
    CUrlCatcher catcher;
    // QDesktopServices now routes http URLs to the catcher's open slot instead of a browser. The
    // handler is removed right after.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    items[1]->trigger();
    WaitUntil([&] { return !catcher.urls.empty(); }, 3000);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], QUrl(QString::fromStdString(HomeAddress())));

    // A right click on the icon pops the same menu up at the cursor.
    int popup_items = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popup_items = static_cast<int>(menu->actions().size());
            menu->close();
        }
    });
    poll.start(20);
    // A posted tray event with the Context reason stands for a right click on the icon.
    QCoreApplication::postEvent(m_frame.get(), new CTrayNotifyEvent(0, QSystemTrayIcon::Context));
    ASSERT_TRUE(WaitUntil([&] { return popup_items >= 0; }, 5000));
    poll.stop();
    EXPECT_EQ(popup_items, 3);
    Pump(50);
    // Closing the popup must not close the frame.
    EXPECT_EQ(m_closed->count(), 0);

    // Exit: the frame closes.
    items[2]->trigger();
    ASSERT_TRUE(WaitUntil([&] { return m_closed->count() > 0; }));
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_EQ(m_frame->GetTrayIcon(), nullptr);
}

TEST_F(FrameTest, MinimisingHidesIntoTheTrayOnlyWhenTheIconIsReallyShown) {
    Start();
    FinishStartup();
    // This desktop has no notification area: an ordinary minimise.
    m_frame->tray_available = false;
    // The icon counts as shown only when a notification area exists.
    EXPECT_FALSE(m_frame->IsTrayIconShown());
    m_frame->showMinimized();
    Pump(100);
    EXPECT_TRUE(m_frame->isMinimized());
    EXPECT_TRUE(m_frame->isVisible());
    m_frame->showMaximized();
    Pump(50);

    // With a notification area the window goes into it ...
    m_frame->tray_available = true;
    EXPECT_TRUE(m_frame->IsTrayIconShown());
    m_frame->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->isVisible(); }, 3000));

    // ... single clicks and other buttons leave it there ...
    QCoreApplication::postEvent(m_frame.get(), new CTrayNotifyEvent(0, QSystemTrayIcon::Trigger));
    QCoreApplication::postEvent(m_frame.get(),
                                new CTrayNotifyEvent(0, QSystemTrayIcon::MiddleClick));
    QCoreApplication::postEvent(m_frame.get(),
                                new CTrayNotifyEvent(1, QSystemTrayIcon::DoubleClick));
    Pump(100);
    EXPECT_FALSE(m_frame->isVisible());

    // ... and a double click on it brings it back.
    QCoreApplication::postEvent(m_frame.get(),
                                new CTrayNotifyEvent(0, QSystemTrayIcon::DoubleClick));
    ASSERT_TRUE(WaitUntil([&] { return m_frame->isVisible(); }, 3000));
    EXPECT_FALSE(m_frame->isMinimized());
}

TEST_F(FrameTest, PageCommandsSwitchScreensWithoutReloadingTheCurrentPage) {
    Start();
    FinishStartup();
    auto loads = LoadSpy();
    CHtmlCtrl* browser = m_view->WebPage()->Browser();

    struct Step {
        int command;
        NavPage page;
        // An empty address marks the library step, where the reading window shows instead of the
        // web page.
        QString address;  // empty: the reading window is shown
    };
    // Help is the help.html file beside the executable, opened as a file URL.
    const QString help =
        QUrl::fromLocalFile(QString::fromStdString(GetExePath() + "help.html")).toString();
    const Step steps[] = {
        {res::ID_ONLINE_EXAM, NAV_EXAM, QString::fromStdString(OnlineExamAddress())},
        {res::ID_FORUM, NAV_FORUM, QString::fromStdString(ForumAddress())},
        {res::ID_LOCAL_LIBRARY, NAV_LIBRARY, {}},
        {res::ID_HOME, NAV_HOME, QString::fromStdString(HomeAddress())},
        {res::ID_FEEDBACK, NAV_FEEDBACK, QString::fromStdString(FeedbackAddress(GetComputerID()))},
        {res::ID_HELP, NAV_HELP, help},
    };
    QSignalSpy finished(browser, &QWebEngineView::loadFinished);
    for (const Step& step : steps) {
        // The finish count before the command makes each step wait for a load of its own.
        const int finished_before = finished.count();
        m_frame->OnCommand(step.command);
        EXPECT_EQ(m_view->CurrentPage(), step.page);
        ExpectPressed(step.command);
        const bool library = step.address.isEmpty();
        EXPECT_EQ(m_view->ReadingWindow()->isVisible(), library);
        EXPECT_EQ(m_view->WebPage()->isVisible(), !library);
        EXPECT_EQ(m_frame->IsClassBarVisible(), library);
        if (library) {
            // Shown for the first time: the side bar has its default width.
            EXPECT_TRUE(WaitUntil([&] { return m_frame->GetClassBar().width() >= 220; }, 2000))
                << m_frame->GetClassBar().width();
        } else {
            // The help address is a file URL and is parsed as it stands; web addresses are parsed
            // with QUrl's TolerantMode.
            const QUrl expected = step.address.startsWith(QLatin1String("file:"))
                                      ? QUrl(step.address)
                                      : QUrl(step.address, QUrl::TolerantMode);
            EXPECT_TRUE(WaitUntil(
                [&] { return browser->url() == expected && finished.count() > finished_before; },
                10000))
                << browser->url().toEncoded().constData() << " for "
                << expected.toEncoded().constData();
        }
        // The same command again changes nothing and loads nothing.
        Pump(100);
        // Repeating the command must start no new load, keep the address, and leave the same page
        // and button.
        const int loads_before = loads->count();
        const QUrl url_before = browser->url();
        m_frame->OnCommand(step.command);
        Pump(300);
        EXPECT_EQ(loads->count(), loads_before) << "reloaded by command " << step.command;
        EXPECT_EQ(browser->url(), url_before);
        EXPECT_EQ(m_view->CurrentPage(), step.page);
        ExpectPressed(step.command);
    }

    // The two server procedures change neither the page nor the buttons.
    m_frame->OnCommand(res::ID_UPDATE_DATA);
    m_frame->OnCommand(res::ID_UPGRADE);
    EXPECT_EQ(m_view->CurrentPage(), NAV_HELP);
    ExpectPressed(res::ID_HELP);
    // Clicking their buttons does not leave them pressed either.
    m_frame->GetToolBarAction(res::ID_UPGRADE)->trigger();
    ExpectPressed(res::ID_HELP);
}

// Answers the next modal search dialog: types the keyword and presses the
// "搜索" button, or closes the dialog.
void AnswerSearchDialog(const QString& keyword, bool ok) {
    // The answer is queued before the command opens the modal dialog. It runs once that dialog's
    // loop spins, then waits up to 5 s for the dialog.
    QTimer::singleShot(0, [keyword, ok] {
        zel_test::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        QWidget* dlg = QApplication::activeModalWidget();
        // With no dialog the answer does nothing; the test's own checks then fail.
        if (!dlg) {
            return;
        }
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("搜索"));
        // The edit and the button are found by object names "1014" and "1".
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("1014"));
        auto* button = dlg->findChild<QPushButton*>(QStringLiteral("1"));
        ASSERT_TRUE(edit && button);
        EXPECT_EQ(button->text(), QStringLiteral("搜索"));
        edit->setText(keyword);
        if (ok) {
            button->click();
        } else {
            dlg->close();
        }
    });
}

// The client's modal dialogs offer a close box but no minimise or maximise
// box (the window manager would add them unless told).
TEST(ModalDialogs, HaveNoMinimiseOrMaximiseBox) {
    CSearchDlg search;
    CAboutDlg about;
    CHistoryFavDlg favorites(CHistoryFavDlg::kFavorites, nullptr);
    for (QDialog* dialog : std::initializer_list<QDialog*>{&search, &about, &favorites}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        const Qt::WindowFlags flags = dialog->windowFlags();
        // The window type bits must be exactly Dialog, not another type.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        // CustomizeWindowHint makes the listed hints the only decorations, so a missing minimise
        // or maximise hint really removes those boxes.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }
}

// A clicked link of an article shows its address on the web page, as the web
// commands show theirs; no toolbar button claims that screen.
TEST_F(FrameTest, AnArticleLinkOpensOnTheWebPage) {
    Start();
    FinishStartup();
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    ASSERT_TRUE(m_frame->IsClassBarVisible());
    CHtmlCtrl* browser = m_view->WebPage()->Browser();
    const QString address = QString::fromStdString(HomeAddress()) + QStringLiteral("a.html");
    // The link opens on the web page, leaving the library screen.
    m_view->OpenLink(address);
    EXPECT_EQ(m_view->CurrentPage(), NAV_LINK);
    EXPECT_TRUE(m_view->WebPage()->isVisible());
    EXPECT_FALSE(m_view->ReadingWindow()->isVisible());
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    // 0 matches no toolbar id, so every button must be unchecked.
    ExpectPressed(0);
    EXPECT_TRUE(WaitUntil([&] { return browser->url() == QUrl(address); }));
    // The library is one click away again.
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    EXPECT_TRUE(m_view->ReadingWindow()->isVisible());
    ExpectPressed(res::ID_LOCAL_LIBRARY);
}

TEST_F(FrameTest, WebSearchAsksForTheKeywordEachTime) {
    Start();
    FinishStartup();
    CHtmlCtrl* browser = m_view->WebPage()->Browser();
    const QUrl home(QString::fromStdString(HomeAddress()));
    // The home page must be loaded first so the cancelled search can be checked against it.
    ASSERT_TRUE(WaitUntil([&] { return browser->url() == home; }));
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);

    // Cancel: nothing changes.
    AnswerSearchDialog(QStringLiteral("不用"), false);
    m_frame->OnCommand(res::ID_WEB_SEARCH);
    EXPECT_EQ(m_view->CurrentPage(), NAV_LIBRARY);
    ExpectPressed(res::ID_LOCAL_LIBRARY);
    Pump(100);
    EXPECT_EQ(browser->url(), home);

    struct Case {
        QString keyword;
        QByteArray encoded_query;
    };
    const Case cases[] = {
        {QStringLiteral("国考&申论"), "Keywords=%B9%FA%BF%BC&%C9%EA%C2%DB"},
        // Searching again while results are shown asks again.
        {QStringLiteral("行测"), "Keywords=%D0%D0%B2%E2"},
        {QString(), "Keywords="},
    };
    for (const Case& c : cases) {
        AnswerSearchDialog(c.keyword, true);
        m_frame->OnCommand(res::ID_WEB_SEARCH);
        EXPECT_EQ(m_view->CurrentPage(), NAV_SEARCH);
        ExpectPressed(res::ID_WEB_SEARCH);
        EXPECT_TRUE(m_view->WebPage()->isVisible());
        EXPECT_FALSE(m_view->ReadingWindow()->isVisible());
        EXPECT_FALSE(m_frame->IsClassBarVisible());
        // The result of this wait is ignored; the checks below report any failure with the
        // address.
        WaitUntil([&] { return browser->url().toEncoded().endsWith(c.encoded_query); }, 5000);
        const QByteArray url = browser->url().toEncoded();
        EXPECT_TRUE(url.startsWith("http://search.zhixingxia.example/search/gwy/Search.asp?"))
            << url.constData();
        EXPECT_TRUE(url.endsWith(c.encoded_query)) << url.constData();
    }
}

TEST_F(FrameTest, TheViewCoversTheFrameAndItsScreensFollowItsSize) {
    Start();
    FinishStartup();
    m_frame->showNormal();
    m_frame->resize(900, 650);
    Pump(100);
    EXPECT_EQ(m_view->WebPage()->geometry(), m_view->rect());
    EXPECT_EQ(m_view->ReadingWindow()->geometry(), m_view->rect());
    // The view is the frame's central widget, and both screens fill the view's whole area.
    EXPECT_EQ(m_frame->centralWidget(), m_view);
}

TEST_F(FrameTest, HandingOverTheStoreFillsTheLibraryAndItsButtonTogglesTheBar) {
    // A store with two categories, a history entry and a favourite.
    const std::string dir = zel_test::TestRoot() + "/library";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/zozud.dll";
    {
        CMaterialStore store(path);
        // Connect reports success with 1 here. The block closes this store before the frame opens
        // the same file.
        ASSERT_EQ(store.Connect(), 1);
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
        // c2 is a child of c1, and c1 has parent "0", which places it at the top. So one category
        // shows under the root, with one child under it.
        ASSERT_TRUE(handle->Exec(
            "INSERT INTO FS_NewsClass (ClassID, ClassCName, ParentID, ChildNum) VALUES "
            "('c2', '范文', 'c1', 0), ('c1', '申论', '0', 1);"
            "INSERT INTO NewsHistory (NewsID, Title, BrowseDate) VALUES "
            "('n1', '读过', '2024-01-01 00:00:00');"
            "INSERT INTO NewsHouse (NewsID, Title, HouseDate) VALUES "
            "('n2', '收藏', '2024-01-02 00:00:00');"));
    }
    Start(path);
    FinishStartup();
    QAbstractItemModel* tree = m_view->CategoryTree()->Tree()->model();
    const QModelIndex root = tree->index(0, 0);
    // The tree's single top row is the named root, and the categories sit beneath it.
    EXPECT_EQ(root.data().toString(), QStringLiteral("资料分类"));
    ASSERT_EQ(tree->rowCount(root), 1);
    EXPECT_EQ(tree->index(0, 0, root).data().toString(), QStringLiteral("申论"));
    EXPECT_EQ(tree->rowCount(tree->index(0, 0, root)), 1);
    EXPECT_EQ(m_view->ReadingWindow()->History().GetCount(), 1u);
    EXPECT_EQ(m_view->ReadingWindow()->Favorites().GetCount(), 1u);

    // The reading window's button toggles the bar; the pressed button stays.
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    EXPECT_TRUE(m_frame->IsClassBarVisible());
    m_view->ReadingWindow()->ClassBarButton()->click();
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    m_view->ReadingWindow()->ClassBarButton()->click();
    EXPECT_TRUE(m_frame->IsClassBarVisible());
    ExpectPressed(res::ID_LOCAL_LIBRARY);
    m_frame->OnCommand(res::ID_HOME);
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    EXPECT_FALSE(m_view->ReadingWindow()->isVisible());
    ExpectPressed(res::ID_HOME);

    // A reload after the store changed (as after a material update) shows
    // the new categories.
    {
        CAdoConnectionHandle handle = m_frame->GetStore().GetConnectMgr().GetAdoConnectionHandle();
        ASSERT_TRUE(handle->Exec(
            "INSERT INTO FS_NewsClass (ClassID, ClassCName, ParentID, ChildNum) VALUES "
            "('c3', '行测', '0', 0);"));
    }
    m_view->ReloadCategoryTree();
    // The new category c3 also has parent "0", so after the reload the root has two rows.
    EXPECT_EQ(tree->rowCount(tree->index(0, 0)), 2);

    // Ctrl+P on the library prints the article open in front, and nothing
    // on the list page.
    {
        CAdoConnectionHandle handle = m_frame->GetStore().GetConnectMgr().GetAdoConnectionHandle();
        ASSERT_TRUE(
            handle->Exec("INSERT INTO FS_News (NewsID, ClassID, AddDate, Title, Content) VALUES "
                         "('n9', 'c1', '2024-03-01 00:00:00', '打印', '<p>正文</p>');"));
    }
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    // The library's list page offers nothing to print.
    EXPECT_EQ(m_view->PrintTarget(), nullptr);
    m_view->ReadingWindow()->OpenMaterialById("n9");
    ASSERT_NE(m_view->ReadingWindow()->CurrentArticleView(), nullptr);
    EXPECT_EQ(m_view->PrintTarget(), m_view->ReadingWindow()->CurrentArticleView());
    m_frame->OnCommand(res::ID_HOME);
}

// The mean lightness of an image area.
double Lightness(const QImage& image, const QRect& area) {
    // Both bounds of the area are inclusive. An empty area gives 0 instead of dividing by zero.
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += QColor(image.pixel(x, y)).lightness();
            ++n;
        }
    }
    return n ? sum / n : 0;
}

// The brightest pixel of an image area.
int Brightest(const QImage& image, const QRect& area) {
    // Returns the highest lightness in the area, or 0 when the area is empty.
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::max(best, QColor(image.pixel(x, y)).lightness());
        }
    }
    return best;
}

TEST_F(FrameTest, SideBarTitleButtonsShowOnItsDarkTitleWithChineseTips) {
    Start();
    FinishStartup();
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    CSizingControlBar& bar = m_frame->GetClassBar();
    QToolButton* float_button = bar.FloatButton();
    QToolButton* close_button = bar.CloseButton();
    ASSERT_NE(float_button, nullptr);
    ASSERT_NE(close_button, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return close_button->isVisible(); }, 2000));
    EXPECT_EQ(float_button->toolTip(), QStringLiteral("浮动"));
    EXPECT_EQ(close_button->toolTip(), QStringLiteral("关闭"));

    // Light glyphs on a dark title: the title is dark, each button carries
    // pixels far lighter than it.
    QWidget* title = bar.titleBarWidget();
    ASSERT_NE(title, nullptr);
    const QImage shot = title->grab().toImage();
    // The leftmost four columns of the title serve as a sample of its background.
    const double dark = Lightness(shot, QRect(0, 0, 4, shot.height()));
    EXPECT_LT(dark, 110);
    for (QToolButton* button : {float_button, close_button}) {
        const QRect area = button->geometry().intersected(shot.rect());
        ASSERT_FALSE(area.isEmpty());
        // Each button must hold at least one pixel more than 100 lightness above that background.
        EXPECT_GT(Brightest(shot, area), dark + 100) << button->toolTip().toStdString();
    }
    // The title names the bar.
    auto* label = title->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("资料分类"));

    // Float, then dock again from the same button; close hides the bar.
    float_button->click();
    ASSERT_TRUE(WaitUntil([&] { return bar.isFloating(); }, 2000));
    // The float button's tip changes with the bar's state.
    EXPECT_EQ(float_button->toolTip(), QStringLiteral("停靠"));
    float_button->click();
    ASSERT_TRUE(WaitUntil([&] { return !bar.isFloating(); }, 2000));
    EXPECT_EQ(float_button->toolTip(), QStringLiteral("浮动"));
    EXPECT_EQ(m_frame->dockWidgetArea(&bar), Qt::LeftDockWidgetArea);
    close_button->click();
    EXPECT_TRUE(WaitUntil([&] { return !bar.isVisible(); }, 2000));
}

TEST_F(FrameTest, TheRightClickMenuNeverHidesTheToolbar) {
    Start();
    FinishStartup();
    QToolBar* bar = m_frame->GetToolBar();
    // The toolbar's show/hide action is disabled, so no menu can offer to hide it.
    EXPECT_FALSE(bar->toggleViewAction()->isEnabled());
    // Every item of the frame's menu (toolbar, status bar and side bar
    // share it), tried twice over: the toolbar stays.
    for (int round = 0; round < 2; ++round) {
        // createPopupMenu hands the menu to the caller; unique_ptr deletes it after each round.
        std::unique_ptr<QMenu> menu(m_frame->createPopupMenu());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            EXPECT_NE(action, bar->toggleViewAction());
            if (!action->isSeparator()) {
                // Each item's text must contain no Latin letters. Triggering every item, even
                // those that hide other bars, must leave the toolbar shown.
                EXPECT_FALSE(action->text().contains(QRegularExpression("[A-Za-z]")))
                    << action->text().toStdString();
                action->trigger();
                Pump(20);
            }
        }
        EXPECT_TRUE(bar->isVisible());
    }
    // Nor does a right click reach anything else: the menu the toolbar opens
    // is that menu.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    // The menu runs its own loop while sendEvent is inside it, so a timer closes it after 200 ms.
    QTimer::singleShot(200, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    QApplication::sendEvent(bar, &click);
    Pump(300);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(FrameTest, PlacementAndBarLayoutAreKeptAcrossRuns) {
    Start();
    FinishStartup();
    EXPECT_TRUE(m_frame->isMaximized());  // first run
    m_frame->showNormal();
    Pump(50);
    m_frame->setGeometry(QRect(50, 60, 600, 500));
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    Pump(100);
    // The bar is resized to 300 pixels, and the next start must restore that width.
    m_frame->resizeDocks({&m_frame->GetClassBar()}, {300}, Qt::Horizontal);
    ASSERT_TRUE(WaitUntil([&] { return m_frame->GetClassBar().width() == 300; }, 2000))
        << m_frame->GetClassBar().width();
    // The bar is hidden before closing, and its width must still be kept.
    m_frame->OnCommand(res::ID_HOME);  // the bar is hidden when the frame closes
    const QRect normal = m_frame->geometry();
    m_frame->close();
    // Closing emits frameClosed exactly once.
    ASSERT_EQ(m_closed->count(), 1);

    // The new frame replaces the old one and reads the placement the old one saved.
    Start();
    FinishStartup();
    EXPECT_FALSE(m_frame->isMaximized());
    EXPECT_EQ(m_frame->geometry(), normal);
    EXPECT_EQ(m_frame->toolBarArea(m_frame->GetToolBar()), Qt::TopToolBarArea);
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    EXPECT_TRUE(WaitUntil([&] { return m_frame->GetClassBar().width() == 300; }, 2000))
        << m_frame->GetClassBar().width();

    // Left maximised: maximised again.
    m_frame->showMaximized();
    Pump(50);
    m_frame->close();
    Start();
    FinishStartup();
    EXPECT_TRUE(m_frame->isMaximized());
}

// Un-maximising gives a window on the screen, smaller than it; a remembered
// place that no longer fits the screen is brought back onto it.
TEST_F(FrameTest, NormalWindowsAreSensibleWindowsOnTheScreen) {
    Start();
    FinishStartup();
    ASSERT_TRUE(m_frame->isMaximized());
    // Every remembered placement below is judged against this screen's usable area.
    const QRect area = m_frame->screen()->availableGeometry();
    auto expect_sensible = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(m_frame->isMaximized());
        EXPECT_TRUE(area.contains(m_frame->frameGeometry()))
            << m_frame->frameGeometry().x() << "," << m_frame->frameGeometry().y();
        EXPECT_LT(m_frame->frameGeometry().width(), area.width());
        EXPECT_LT(m_frame->frameGeometry().height(), area.height());
    };
    m_frame->showNormal();
    // The window manager applies the change later, so the test waits until the frame is narrower
    // than the screen.
    ASSERT_TRUE(WaitUntil([&] { return m_frame->frameGeometry().width() < area.width(); }, 2000));
    expect_sensible("un-maximised");

    struct Case {
        const char* name;
        QRect remembered;
    };
    // Each case saves a placement, restarts, and expects it brought back onto the screen and
    // smaller than it.
    for (const Case& c :
         {Case{"off the screen", QRect(area.right() + 2000, area.bottom() + 1500, 700, 500)},
          Case{"the whole screen", area},
          Case{"larger than the screen",
               QRect(-100, -100, area.width() + 400, area.height() + 300)},
          Case{"half off the left edge", QRect(-400, 100, 800, 500)}}) {
        m_frame->showNormal();
        Pump(20);
        m_frame->setGeometry(c.remembered);
        Pump(20);
        m_frame->close();
        Start();
        FinishStartup();
        Pump(50);
        expect_sensible(c.name);
    }
}

TEST_F(FrameTest, ABarNeverShownLeavesNoLayoutThatNarrowsIt) {
    Start();
    FinishStartup();
    m_frame->close();
    Start();
    FinishStartup();
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    // Starting and closing without ever showing the bar must not save a narrow layout; it opens at
    // 220 pixels or more.
    EXPECT_TRUE(WaitUntil([&] { return m_frame->GetClassBar().width() >= 220; }, 2000))
        << m_frame->GetClassBar().width();
}

TEST_F(FrameTest, ASecondStartBringsTheWindowBackFromTheTray) {
    Start();
    // Before start-up is over the request changes nothing.
    m_frame->ActivateFromOutside();
    EXPECT_FALSE(m_frame->isVisible());
    FinishStartup();
    // Minimised into the notification area.
    m_frame->tray_available = true;
    m_frame->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->isVisible(); }, 2000));

    // Through the channel a second start uses.
    const QString path = QString::fromStdString(zel_test::TestRoot() + "/runtime/frame-test.sock");
    CInstanceChannel channel;
    ASSERT_TRUE(channel.Listen(path));
    QObject::connect(&channel, &CInstanceChannel::activationRequested, m_frame.get(),
                     &CMainFrame::ActivateFromOutside);
    std::atomic<int> answered{-1};
    // The request blocks its thread, while this thread's event loop serves the channel and runs
    // ActivateFromOutside.
    std::thread second([&] { answered = CInstanceChannel::RequestActivation(path, 5000) ? 1 : 0; });
    EXPECT_TRUE(WaitUntil([&] { return answered.load() >= 0; }, 10000));
    second.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return m_frame->isVisible(); }, 2000));
    EXPECT_FALSE(m_frame->isMinimized());
}

TEST_F(FrameTest, CtrlPPrintsTheCurrentPageThroughTheChineseDialog) {
    Start();
    FinishStartup();
    // The Chinese translations are installed so the print dialog's own texts can be checked.
    ASSERT_EQ(InstallChineseTranslations(QCoreApplication::instance()), 2);
    QAction* print = m_frame->GetPrintAction();
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // The action belongs to the frame, so its shortcut works anywhere in the window.
    EXPECT_TRUE(m_frame->actions().contains(print));

    // A web screen: its page is what prints.
    EXPECT_EQ(m_view->PrintTarget(), m_view->WebPage()->Browser());
    // The library without an article: nothing to print, no dialog.
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    EXPECT_EQ(m_view->PrintTarget(), nullptr);
    bool dialog_seen = false;
    // Any modal widget present after 300 ms is closed and counted, so the library's empty case
    // must show none.
    QTimer::singleShot(300, [&] {
        if (QApplication::activeModalWidget()) {
            dialog_seen = true;
            QApplication::activeModalWidget()->close();
        }
    });
    print->trigger();
    Pump(400);
    EXPECT_FALSE(dialog_seen);

    // The library's open article, once the reading window names it.
    CHtmlCtrl article;
    // The library's target comes from a callable, which PrintTarget asks when it is needed.
    m_view->SetLibraryPrintTarget([&article] { return &article; });
    EXPECT_EQ(m_view->PrintTarget(), &article);
    m_frame->OnCommand(res::ID_HOME);

    // Ctrl+P on the web page: the print dialog, in Chinese, then the page
    // printed into the file the dialog names.
    const QString pdf = QString::fromStdString(zel_test::TestRoot() + "/printed.pdf");
    QString title;
    QStringList buttons;
    bool accepted = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        poll.stop();
        title = dialog->windowTitle();
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && !b->text().isEmpty()) {
                buttons << b->text();
            }
        }
        // Print to a file of ours: the dialog's own output-file field.
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_NE(file, nullptr);
        file->setText(pdf);
        accepted = true;
        dialog->accept();
    });
    poll.start();
    QSignalSpy printed(m_view->WebPage()->Browser(), &QWebEngineView::printFinished);
    m_frame->activateWindow();
    QTest::keyClick(m_frame.get(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return accepted; }, 10000));
    EXPECT_EQ(title, QStringLiteral("打印"));
    ASSERT_FALSE(buttons.isEmpty());
    for (const QString& text : buttons) {
        // Any run of three Latin letters means untranslated text. Short mnemonics such as "(&C)"
        // are allowed.
        EXPECT_FALSE(text.contains(QRegularExpression("[A-Za-z]{3,}"))) << text.toStdString();
    }
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消")) ||
                buttons.contains(QStringLiteral("取消(&C)")))
        << buttons.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return printed.count() > 0; }, 30000));
    // The first printFinished must report success, and the file must start like a PDF.
    EXPECT_TRUE(printed.first().at(0).toBool());
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(5), QByteArray("%PDF-"));
}

}  // namespace

#include "FrameAndViewTests.moc"
