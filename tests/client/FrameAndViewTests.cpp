// The main frame and the navigation view together: toolbar, status bar,
// side bar, notification icon and menu, minimising, the page commands, the
// pressed buttons and the web search dialog.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "WidgetTestSupport.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/browse/ReadingDlg.h"
#include "client/frame/MainFrame.h"
#include "client/frame/Profile.h"
#include "client/store/TableRecords.h"
#include "client/view/NavAddresses.h"
#include "client/view/ZELClientView.h"
#include "plinth/core/ComputerId.h"
#include "plinth/core/Paths.h"
#include "resources/gui/ResourceIds.h"
#include "tabula/TableStruct.h"

namespace {

using zeltest::Pump;
using zeltest::WaitUntil;

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A frame whose desktop has (or lacks) a notification area.
class CTestFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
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
    void open(const QUrl& url) { urls.push_back(url); }
};

class FrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override { m_guard = std::make_unique<CScopedMessagePresenter>(&m_messages); }
    void TearDown() override {
        m_frame.reset();
        m_guard.reset();
    }

    // Frame, view and first update, as start-up makes them; then the event
    // loop runs until start-up has finished.
    void Start(const std::string& store_path = {}) {
        m_frame = store_path.empty() ? std::make_unique<CTestFrame>()
                                     : std::make_unique<CTestFrame>(store_path);
        m_closed = std::make_unique<QSignalSpy>(m_frame.get(), &CMainFrame::frameClosed);
        m_started = std::make_unique<QSignalSpy>(m_frame.get(), &CMainFrame::startupFinished);
        m_view = new CZELClientView(m_frame.get());
        ASSERT_EQ(m_frame->OnCreate(m_view), 0);
        m_view->OnInitialUpdate();
        m_frame->hide();
    }
    void FinishStartup() {
        ASSERT_TRUE(WaitUntil([&] { return m_started->count() > 0; }));
    }

    // Number of loads the web page started since the spy was made.
    std::unique_ptr<QSignalSpy> LoadSpy() {
        return std::make_unique<QSignalSpy>(m_view->WebPage()->Browser(),
                                            &QWebEngineView::loadStarted);
    }

    // Checks that the pressed buttons show exactly the current page.
    void ExpectPressed(int pressed_id) {
        for (int id : res::kToolbarButtons) {
            QAction* action = m_frame->GetToolBarAction(id);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->isChecked(), id == pressed_id) << "button " << id;
        }
    }

    zeltest::CMessageRecorder m_messages;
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
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_EQ(m_frame->GetClassBar().windowTitle(), QStringLiteral("资料分类"));
    EXPECT_EQ(m_frame->dockWidgetArea(&m_frame->GetClassBar()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(m_frame->GetClassBar().GetSubWnd(), m_view->CategoryTree());
    FinishStartup();
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_TRUE(m_frame->isMaximized());
    EXPECT_FALSE(m_frame->IsClassBarVisible());
    EXPECT_EQ(m_view->GetStore(), &m_frame->GetStore());
    EXPECT_TRUE(m_frame->GetStore().IsConnected());
    ASSERT_NE(m_frame->GetNetClient(), nullptr);
    ASSERT_NE(m_frame->GetTrayIcon(), nullptr);
    EXPECT_EQ(m_frame->GetTrayIcon()->toolTip(), QStringLiteral("公务员考试知行匣 － 学海苑出品"));
    EXPECT_EQ(m_view->CurrentPage(), NAV_HOME);
    ExpectPressed(res::ID_HOME);
    EXPECT_TRUE(m_messages.entries.empty());
}

TEST_F(FrameTest, AStoreThatCannotOpenClosesTheFrameBeforeItIsShown) {
    // The store's folder is a regular file: nothing can be created there.
    const std::string blocker = zeltest::TestRoot() + "/not-a-folder";
    QFile f(QString::fromStdString(blocker));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Start(blocker + "/zozud.dll");
    ASSERT_TRUE(WaitUntil([&] { return m_closed->count() > 0; }));
    Pump(100);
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
        donor.removeDockWidget(&donor.GetClassBar());
        donor.addDockWidget(Qt::RightDockWidgetArea, &donor.GetClassBar());
        donor.GetClassBar().show();
        auto profile = OpenAppProfile();
        CSizingControlBar::GlobalSaveState(&donor, *profile, Q(res::kClassBarStateSection));
        profile->sync();
    }
    Start();
    EXPECT_EQ(m_frame->dockWidgetArea(&m_frame->GetClassBar()), Qt::RightDockWidgetArea);
    FinishStartup();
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
    QCoreApplication::postEvent(m_frame.get(), new CTrayNotifyEvent(0, QSystemTrayIcon::Context));
    ASSERT_TRUE(WaitUntil([&] { return popup_items >= 0; }, 5000));
    poll.stop();
    EXPECT_EQ(popup_items, 3);
    Pump(50);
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
        QString address;  // empty: the reading window is shown
    };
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
    QTimer::singleShot(0, [keyword, ok] {
        zeltest::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        QWidget* dlg = QApplication::activeModalWidget();
        if (!dlg) {
            return;
        }
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("搜索"));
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

TEST_F(FrameTest, WebSearchAsksForTheKeywordEachTime) {
    Start();
    FinishStartup();
    CHtmlCtrl* browser = m_view->WebPage()->Browser();
    const QUrl home(QString::fromStdString(HomeAddress()));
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
    EXPECT_EQ(m_frame->centralWidget(), m_view);
}

TEST_F(FrameTest, HandingOverTheStoreFillsTheLibraryAndItsButtonTogglesTheBar) {
    // A store with two categories, a history entry and a favourite.
    const std::string dir = zeltest::TestRoot() + "/library";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/zozud.dll";
    {
        CMaterialStore store(path);
        ASSERT_EQ(store.Connect(), 1);
        CAdoConnectionHandle handle = store.GetConnectMgr().GetAdoConnectionHandle();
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
    EXPECT_EQ(tree->rowCount(tree->index(0, 0)), 2);
}

}  // namespace

#include "FrameAndViewTests.moc"
