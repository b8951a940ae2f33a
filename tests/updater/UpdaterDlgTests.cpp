// The progress window in-process on the offscreen platform: only the worker
// ends it, and its context menu opens the about box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "TestSupport.h"
#include "plinth/widgets/MessageBoxPresenter.h"
#include "tests/support/ReleaseSigning.h"
#include "updater/gui/UpdaterApp.h"
#include "updater/gui/UpdaterDlg.h"

using namespace zel_test;
using namespace std::chrono_literals;

namespace {

// Relies on main having built the QApplication first, since it only dereferences qApp; the tests
// call it at their start for that reason.
QApplication& App() {
    return *qApp;
}

// Runs the check on the next turn of whichever event loop is running.
void Later(std::function<void()> fn) {
    // Parenting the timer to the application object keeps it alive whatever dialog closes
    // meanwhile. The 50 ms delay lets a menu or modal box that the current code is about to open
    // start its own loop, so the callback runs inside that loop.
    QTimer::singleShot(50, &App(), std::move(fn));
}

// Unlike WaitUntil, this pumps Qt events between checks, so signals queued from the worker thread
// (such as finished) reach this thread; false once the limit passes.
bool ProcessUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // At most 10 ms of event processing per turn, then a 5 ms sleep, so polling does not spin.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The release has FileCount=0, so once the client is gone the worker has nothing to install; the
// ZELClient script touches "started" so the restart can be seen.
TEST(UpdaterDlg, OnlyTheWorkerEndsIt) {
    App();
    CTempFolder dir;
    const std::string exe = dir.Path();
    fs::create_directories(exe + "ZELClientUpdate");
    WriteFile(exe + "ZELClientUpdate/ZELUpDate.ini", "[System]\nVersion=1.0\nFileCount=0\n");
    zel_test::CScopedEnv trusted("ZEL_TRUSTED_KEYS", nullptr);
    const zel_test::CReleaseKey key(exe + "keys", "publisher");
    key.Trust();
    zel_test::SignRelease(exe + "ZELClientUpdate", key);
    WriteFile(exe + "ZELClient", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n", 0755);

    // The worker waits for this stand-in client until the test ends it.
    pid_t client = Spawn({"sleep", "60"});
    ASSERT_GT(client, 0);
    // open() rather than exec() returns at once, leaving the test to pump events itself through
    // ProcessUntil.
    CUpdaterDlg dlg(client, exe);
    EXPECT_EQ(dlg.GetClientProcessId(), client);
    int finished = -1;
    QObject::connect(&dlg, &QDialog::finished, [&](int r) { finished = r; });
    dlg.open();
    ASSERT_TRUE(ProcessUntil([&] { return dlg.isVisible(); }));

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("文件更新器"));
    auto* status = dlg.findChild<QLabel*>(QStringLiteral("status"));
    auto* progress = dlg.findChild<QProgressBar*>(QStringLiteral("progress"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("正在更新文件"));
    EXPECT_EQ(progress->value(), 0);

    // While the worker still waits for the client, every way a user could end the window is tried;
    // finished must stay -1.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Enter);
    dlg.close();
    // Lets any close or reject queued by those keys take effect before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible()) << "Enter, Escape or close ended the window";
    EXPECT_EQ(finished, -1);

    // The context menu's only item opens the about box; closing it returns.
    QString aboutTitle;
    QString aboutText;
    // sendEvent below blocks while the menu runs, so this callback runs inside the menu's loop. An
    // ASSERT here returns only from the lambda.
    Later([&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("关于 Updater(&A)..."));
        // Queued before the keys choose the item, so it fires once the about box's modal loop
        // runs. Clicking its OK button ends that loop, then the menu's, so sendEvent can return.
        Later([&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            aboutTitle = about->windowTitle();
            for (auto* label : about->findChildren<QLabel*>()) {
                aboutText += label->text();
            }
            for (auto* button : about->findChildren<QAbstractButton*>()) {
                if (button->text() == QStringLiteral("确定")) {
                    button->click();
                }
            }
        });
        // Choose the item with the keyboard, as a user would.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                dlg.mapToGlobal(QPoint(10, 10)));
    // Delivered synchronously: the checks below run only after both nested callbacks have
    // finished.
    QApplication::sendEvent(&dlg, &menuEvent);
    EXPECT_EQ(aboutTitle, QStringLiteral("关于 Updater"));
    EXPECT_TRUE(aboutText.contains(QStringLiteral("Updater 1.0 版")));
    EXPECT_TRUE(dlg.isVisible());

    // The client ends: the worker installs (nothing), then ends the window.
    ::kill(client, SIGTERM);
    WaitExit(client);
    ASSERT_TRUE(ProcessUntil([&] { return finished != -1; }));
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(dlg.isVisible());
    // Shows the worker set the range even with zero files to install.
    EXPECT_EQ(progress->maximum(), 100);
    // The script is started as another process after the window ends, so plain polling is enough
    // here.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(exe + "started"); }));
}

// Show is called from a worker thread while the main thread pumps events. answer reschedules
// itself until the box is modal, then records where it runs and clicks OK.
TEST(QtMessagePresenter, ShowsOnTheGuiThreadWhenAskedFromTheWorker) {
    CQMessageBoxPresenter presenter(CQMessageBoxPresenter::Over::ActiveWindow);
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString ok_text;
    bool onGuiThread = false;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            Later(answer);  // not shown yet
            return;
        }
        // True only when the box and the running code both live on the application's thread.
        onGuiThread =
            box->thread() == QThread::currentThread() && QThread::currentThread() == App().thread();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        ok_text = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    };
    Later(answer);
    // Atomic because the worker writes it while ProcessUntil reads it. 0 means no answer yet, so
    // the wait ends on any nonzero code such as IDOK.
    std::atomic<int> result{0};
    // The jthread joins at the end of the test's scope, after the checks.
    std::jthread worker([&] {
        result =
            presenter.Show("拷贝文件出错,更新失败!", "考试知行匣", MsgIcon::Error, MsgButtons::Ok);
    });
    ASSERT_TRUE(ProcessUntil([&] { return result != 0; }));
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(title, QStringLiteral("考试知行匣"));
    EXPECT_EQ(text, QStringLiteral("拷贝文件出错,更新失败!"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The program's Qt texts are Chinese.
    EXPECT_EQ(ok_text, QStringLiteral("确定"));
}

}  // namespace

// The application object lives on main's stack, around all tests of this program.
int main(int argc, char** argv) {
    // Removes gtest's flags from argc/argv before QApplication sees them.
    testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform is chosen when the application is built, hence setenv first.
    QApplication app(argc, argv);
    // Prepared once for the shared application, so both tests run with it as the Updater prepares
    // it.
    CUpdaterApp::PrepareApplication(app);
    return RUN_ALL_TESTS();
}
