// The two server commands driven through the real toolbar buttons of the
// main frame, against zel-update-server as a real process: the progress
// window runs while the event loop keeps going, the outcome message, the
// store filled, the Updater handed the process id and the frame closed, and
// the command buttons never left pressed.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "WidgetTestSupport.h"
#include "client/browse/CategoryTreeDlg.h"
#include "client/frame/MainFrame.h"
#include "client/frame/Profile.h"
#include "client/frame/SyncProgressDlg.h"
#include "client/view/ZELClientView.h"
#include "material/TableRecords.h"
#include "plinth/widgets/TabWnd.h"
#include "resources/gui/ResourceIds.h"
#include "tabula/TableStruct.h"
#include "tests/support/Files.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TempFolder.h"

namespace {

using zel_test::ReadFile;
using zel_test::WriteFile;

namespace fs = std::filesystem;
using zel_test::BuildBin;
using zel_test::CServerProcess;
using zel_test::Pump;
using zel_test::RunCommand;
using zel_test::WaitUntil;

int Articles(const fs::path& db_path) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM FS_News", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            n = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// What a 10 ms timer saw of the progress window while a command ran.
class CLoopProbe : public QObject {
public:
    CLoopProbe() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* dlg = qobject_cast<CSyncProgressDlg*>(QApplication::activeModalWidget())) {
                titles.insert(dlg->windowTitle());
                if (!dlg->StatusLabel()->text().isEmpty()) {
                    steps.insert(dlg->StatusLabel()->text());
                }
            }
        });
        m_timer.start();
    }
    std::set<QString> titles;
    std::set<QString> steps;

private:
    QTimer m_timer;
};

class SyncGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CTableStructMgr::Create(&CreateTableStruct); }
    static void TearDownTestSuite() { CTableStructMgr::Free(); }

    void SetUp() override {
        m_temp.emplace("zel-sync-gui");
        m_dir = m_temp->Root();
        // The web engine keeps its cache there for the life of the process.
        ::setenv("XDG_CACHE_HOME", (zel_test::TestRoot() + "/cache").c_str(), 1);
        ::unsetenv("ZEL_UPDATE_SERVER");
        for (const char* f : {"a.dat", "b.dat"}) {
            WriteFile(m_dir / "stage" / f, std::string("new ") + f);
        }
        // The publisher's key, which the client trusts: release 1.1 is
        // signed with it, and the server signs its packages with it.
        m_key = std::make_unique<zel_test::CTestSigningKey>(m_dir / "keys");
        std::string out;
        ASSERT_EQ(
            RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh",
                        (m_dir / "server").string(), "--bin", BuildBin(), "--release",
                        (m_dir / "stage").string(), "1.1", "--sign-key", m_key->SecretKeyPath()},
                       &out),
            0)
            << out;
        m_server =
            std::make_unique<CServerProcess>((m_dir / "server").string(), m_key->ServerOptions());
        // The server is named in the profile, as an operator would set it.
        OpenAppProfile()->setValue(QString::fromUtf8(kUpdateServerProfileKey.data()),
                                   QStringLiteral("127.0.0.1:%1").arg(m_server->Port()));
        WriteFile(Install() / "ZELUpDate.ini",
                  "[System]\nVersion=1.0\nFileCount=2\n[FileInfo]\n"
                  "FileName0=a.dat\nFileVersion0=1.0\nFileName1=b.dat\nFileVersion1=1.0\n");
        WriteFile(Install() / "Updater",
                  "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/updater-args\"\n");
        fs::permissions(Install() / "Updater", fs::perms::owner_all);

        fs::create_directories(m_dir / "store");
        StartFrame();
    }
    // A start of the client over the test's store and installation.
    void StartFrame() {
        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>((m_dir / "store/zozud.dll").string());
        m_frame->SetProgramFolder(Install().string());
        m_closed = std::make_unique<QSignalSpy>(m_frame.get(), &CMainFrame::frameClosed);
        QSignalSpy started(m_frame.get(), &CMainFrame::startupFinished);
        m_view = new CZELClientView(m_frame.get());
        ASSERT_EQ(m_frame->OnCreate(m_view), 0);
        m_view->OnInitialUpdate();
        ASSERT_TRUE(WaitUntil([&] { return started.count() > 0; }));
    }
    void TearDown() override {
        m_frame.reset();
        OpenAppProfile()->remove(QString::fromUtf8(kUpdateServerProfileKey.data()));
        m_server.reset();
        m_temp.reset();
    }

    fs::path Install() const { return m_dir / "install/"; }

    // Clicks the toolbar button of the command; returns when its command has run.
    void Click(int id) {
        QAction* action = m_frame->GetToolBarAction(id);
        ASSERT_NE(action, nullptr);
        auto* button = qobject_cast<QToolButton*>(m_frame->GetToolBar()->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // No command button shows pressed; the current page's does.
    void ExpectOnlyPagePressed() {
        for (int id : {res::ID_UPDATE_DATA, res::ID_UPGRADE}) {
            QAction* action = m_frame->GetToolBarAction(id);
            auto* button =
                qobject_cast<QToolButton*>(m_frame->GetToolBar()->widgetForAction(action));
            EXPECT_FALSE(action->isChecked()) << id;
            EXPECT_FALSE(button->isDown()) << id;
            EXPECT_FALSE(button->isChecked()) << id;
        }
        EXPECT_TRUE(m_frame->GetToolBarAction(res::ID_HOME)->isChecked());
    }

    std::optional<zel_test::CTempFolder> m_temp;
    fs::path m_dir;
    zel_test::CMessageRecorder m_messages;
    CScopedMessagePresenter m_guard{&m_messages};
    std::unique_ptr<zel_test::CTestSigningKey> m_key;
    std::unique_ptr<CServerProcess> m_server;
    std::unique_ptr<CMainFrame> m_frame;
    CZELClientView* m_view = nullptr;
    std::unique_ptr<QSignalSpy> m_closed;
};

std::vector<std::string> Texts(const zel_test::CMessageRecorder& r) {
    std::vector<std::string> texts;
    for (const auto& e : r.entries) {
        texts.push_back(e.text);
    }
    return texts;
}

TEST_F(SyncGui, UpdateButtonFillsTheStoreBehindAProgressWindow) {
    const fs::path store = m_dir / "store/zozud.dll";
    ASSERT_EQ(Articles(store), 0);
    // The categories under the tree's root "资料分类".
    auto top_categories = [this] {
        QAbstractItemModel* tree = m_view->CategoryTree()->Tree()->model();
        return tree->rowCount(tree->index(0, 0));
    };
    EXPECT_EQ(top_categories(), 0);
    {
        CLoopProbe probe;
        Click(res::ID_UPDATE_DATA);
        EXPECT_EQ(probe.titles, std::set<QString>{QStringLiteral("更新本地资料")});
        EXPECT_FALSE(probe.steps.empty());
    }
    EXPECT_EQ(Texts(m_messages), std::vector<std::string>{"成功更新了 29 条资料"});
    EXPECT_EQ(Articles(store), 29);
    EXPECT_EQ(top_categories(), 3);  // the tree was reloaded with the new material
    EXPECT_FALSE(m_frame->GetNetClient()->IsLoggedIn());
    ExpectOnlyPagePressed();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    m_messages.entries.clear();
    Click(res::ID_UPDATE_DATA);
    EXPECT_EQ(Texts(m_messages), std::vector<std::string>{"成功更新了 11 条资料"});
    EXPECT_EQ(Articles(store), 40);
    ExpectOnlyPagePressed();
    EXPECT_EQ(m_closed->count(), 0);
}

// Records, with each message, whether a progress window was still on the
// screen.
class CProgressAwareRecorder : public zel_test::CMessageRecorder {
public:
    int Show(std::string_view text, std::string_view caption, MsgIcon icon,
             MsgButtons buttons) override {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            shown = shown || (qobject_cast<CSyncProgressDlg*>(w) && w->isVisible());
        }
        progress_shown.push_back(shown);
        return CMessageRecorder::Show(text, caption, icon, buttons);
    }
    std::vector<bool> progress_shown;
};

// The progress window opens over the middle of the main window, wherever
// that is, and is gone before the procedure's result is told.
TEST_F(SyncGui, TheProgressWindowIsCentredAndGoneBeforeTheResult) {
    CProgressAwareRecorder recorder;
    CScopedMessagePresenter guard(&recorder);
    struct Case {
        const char* name;
        int command;
        QRect frame;
    };
    for (const Case& c :
         {Case{"update, left top", res::ID_UPDATE_DATA, QRect(10, 30, 520, 420)},
          Case{"update, right bottom", res::ID_UPDATE_DATA, QRect(260, 330, 500, 440)}}) {
        SCOPED_TRACE(c.name);
        m_frame->showNormal();
        Pump(50);
        m_frame->setGeometry(c.frame);
        Pump(50);
        std::vector<QPoint> offsets;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (qobject_cast<CSyncProgressDlg*>(w) && w->isVisible()) {
                    offsets.push_back(w->frameGeometry().center() -
                                      m_frame->frameGeometry().center());
                }
            }
        });
        probe.start();
        recorder.progress_shown.clear();
        Click(c.command);
        probe.stop();
        ASSERT_FALSE(offsets.empty());
        // Centred: a step text that grows the window may move its middle
        // by a line's height at most.
        for (const QPoint& d : offsets) {
            EXPECT_LE(std::abs(d.x()), 2) << d.x() << "," << d.y();
            EXPECT_LE(std::abs(d.y()), 16) << d.x() << "," << d.y();
        }
        ASSERT_FALSE(recorder.progress_shown.empty());
        EXPECT_EQ(recorder.progress_shown,
                  std::vector<bool>(recorder.progress_shown.size(), false));
    }
}

TEST_F(SyncGui, UpdateButtonIsNotLeftPressedWhenTheServerIsGone) {
    m_server->Kill();
    Click(res::ID_UPDATE_DATA);
    EXPECT_EQ(Texts(m_messages), std::vector<std::string>{"网络异常,登录服务器失败!"});
    ExpectOnlyPagePressed();
    // Again from the local library page: still only the page shows pressed.
    Click(res::ID_LOCAL_LIBRARY);
    Click(res::ID_UPDATE_DATA);
    EXPECT_FALSE(m_frame->GetToolBarAction(res::ID_UPDATE_DATA)->isChecked());
    EXPECT_TRUE(m_frame->GetToolBarAction(res::ID_LOCAL_LIBRARY)->isChecked());
}

TEST_F(SyncGui, UpgradeButtonHandsOverToTheUpdaterAndClosesTheFrame) {
    {
        CLoopProbe probe;
        Click(res::ID_UPGRADE);
        EXPECT_EQ(probe.titles, std::set<QString>{QStringLiteral("软件升级")});
    }
    EXPECT_TRUE(m_messages.entries.empty());
    // The stand-in makes the file before it writes the line into it.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string args = ReadFile(Install() / "updater-args");
        return !args.empty() && args.back() == '\n';
    }));
    char expected[32];
    std::snprintf(expected, sizeof(expected), "-u -%010d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(ReadFile(Install() / "updater-args"), expected);
    EXPECT_TRUE(WaitUntil([&] { return m_closed->count() > 0; }));
}

// After the Updater's restart the client comes back to the library screen
// with the article pages that were open (once), and shows the installed
// version.
TEST_F(SyncGui, AfterAnUpgradeTheLibraryAndItsArticlesComeBack) {
    Click(res::ID_UPDATE_DATA);
    ASSERT_EQ(Texts(m_messages), std::vector<std::string>{"成功更新了 29 条资料"});
    m_messages.entries.clear();
    ASSERT_NE(m_frame->GetVersionLabel(), nullptr);
    EXPECT_EQ(m_frame->GetVersionLabel()->text().toStdString(), "版本 1.0");

    // Two articles open in the library, the first in front.
    std::vector<std::string> ids;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir / "store/zozud.dll").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT NewsID FROM FS_News ORDER BY NewsID LIMIT 2", -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    ASSERT_EQ(ids.size(), 2u);
    m_frame->OnCommand(res::ID_LOCAL_LIBRARY);
    for (const std::string& id : ids) {
        m_view->ReadingWindow()->OpenMaterialById(id);
    }
    m_view->ReadingWindow()->Tabs()->SetCurPage(1);
    auto open_ids = [this] {
        std::vector<std::string> open;
        for (const auto& item : m_view->ReadingWindow()->Pages()) {
            open.push_back(item->NewsID);
        }
        return open;
    };

    Click(res::ID_UPGRADE);
    ASSERT_TRUE(WaitUntil([&] { return m_closed->count() > 0; }));

    StartFrame();  // as the Updater starts it
    EXPECT_EQ(m_view->CurrentPage(), NAV_LIBRARY);
    EXPECT_TRUE(m_frame->IsClassBarVisible());
    EXPECT_EQ(open_ids(), ids);
    EXPECT_EQ(m_view->ReadingWindow()->Tabs()->currentIndex(), 1);
    EXPECT_TRUE(m_messages.entries.empty());

    StartFrame();  // an ordinary start afterwards
    EXPECT_EQ(m_view->CurrentPage(), NAV_HOME);
    EXPECT_TRUE(open_ids().empty());
}

TEST_F(SyncGui, UpgradeWithoutAnUpdaterTellsTheUserAndTheClientKeepsRunning) {
    fs::remove(Install() / "Updater");
    Click(res::ID_UPGRADE);
    ASSERT_EQ(m_messages.entries.size(), 1u);
    EXPECT_TRUE(m_messages.entries[0].text.starts_with("无法启动升级程序"));
    zel_test::Pump(200);
    EXPECT_EQ(m_closed->count(), 0);
    EXPECT_TRUE(m_frame->isVisible());
    ExpectOnlyPagePressed();
}

TEST_F(SyncGui, TheEnvironmentOverridesTheProfileWhichOverridesTheDefault) {
    EXPECT_EQ(m_frame->GetUpdateServerEndpoint().port, m_server->Port());
    {
        const zel_test::CScopedEnv server("ZEL_UPDATE_SERVER", "update.test.example:2024");
        EXPECT_EQ(m_frame->GetUpdateServerEndpoint().host, "update.test.example");
        EXPECT_EQ(m_frame->GetUpdateServerEndpoint().port, 2024);
    }
    OpenAppProfile()->setValue(QString::fromUtf8(kUpdateServerProfileKey.data()),
                               QStringLiteral("no spaces allowed:1"));
    EXPECT_EQ(m_frame->GetUpdateServerEndpoint().host, kDefaultUpdateHost);
    EXPECT_EQ(m_frame->GetUpdateServerEndpoint().port, 1980);
}

}  // namespace

namespace {

// The progress window on its own: its cancel button and Escape reach the
// procedure, which ends as it sees fit; the window ends with its result.
TEST(SyncProgressWindow, CancelButtonAndEscapeReachTheProcedure) {
    for (const bool escape : {false, true}) {
        std::atomic<bool> saw_cancel{false};
        CSyncProgressDlg dlg(QStringLiteral("更新本地资料"), [&](ISyncProgress& progress) {
            progress.SetStatusText("正在下载资料包…");
            for (std::uint64_t i = 0; !progress.IsCancelled(); ++i) {
                progress.SetTransferProgress(i * 1000, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            saw_cancel = true;
            return 0;
        });
        QTimer::singleShot(200, &dlg, [&] {
            EXPECT_EQ(dlg.StatusLabel()->text(), QStringLiteral("正在下载资料包…"));
            EXPECT_TRUE(dlg.BytesLabel()->text().startsWith(QStringLiteral("已接收")));
            if (escape) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
            }
        });
        EXPECT_EQ(dlg.exec(), 0);
        EXPECT_TRUE(saw_cancel) << (escape ? "Escape" : "取消");
        EXPECT_FALSE(dlg.CancelButton()->isEnabled());
    }
}

// An error nobody caught in the procedure (the store throwing, say) ends
// it with the step's message; the window closes and the client goes on.
TEST(SyncProgressWindow, AnUncaughtErrorIsToldWithItsStepAndTheClientGoesOn) {
    struct Case {
        const char* step;
        std::function<void()> fail;
        const char* message;
    };
    const Case cases[] = {
        {"正在把资料合并到本地…",
         [] { throw std::runtime_error("database disk image is malformed"); },
         "把资料合并到本地时出错,操作未能完成!"},
        {"正在读取本地资料的日期…", [] { throw std::bad_alloc(); },
         "读取本地资料的日期时出错,操作未能完成!"},
        {"", [] { throw 42; }, "操作出错,未能完成!"},
    };
    for (const Case& c : cases) {
        zel_test::CMessageRecorder messages;
        CScopedMessagePresenter guard(&messages);
        CSyncProgressDlg dlg(QStringLiteral("更新本地资料"), [&](ISyncProgress& progress) {
            if (*c.step != '\0') {
                progress.SetStatusText(c.step);
            }
            c.fail();
            return 1;
        });
        EXPECT_EQ(dlg.exec(), 0) << c.step;
        EXPECT_EQ(dlg.GetResult(), 0) << c.step;
        EXPECT_EQ(messages.texts, std::vector<std::string>{c.message}) << c.step;
    }
}

TEST(SyncProgressWindow, BytesAndSpeedAreShownInTheUsersUnits) {
    EXPECT_EQ(CSyncProgressDlg::FormatBytes(512), QStringLiteral("512 B"));
    EXPECT_EQ(CSyncProgressDlg::FormatBytes(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(CSyncProgressDlg::FormatBytes(200ull * 1024 * 1024), QStringLiteral("200.0 MB"));
    EXPECT_EQ(CSyncProgressDlg::FormatBytes(3ull << 30), QStringLiteral("3.00 GB"));
}

}  // namespace
