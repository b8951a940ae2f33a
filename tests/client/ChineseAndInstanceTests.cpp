// Qt's own texts in Chinese (message box buttons, the browser's menu), window
// titles left as the program sets them, and the channel a second start uses
// to reach the running client.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineHistory>
#include <atomic>
#include <cstring>
#include <thread>

#include "WidgetTestSupport.h"
#include "client/app/InstanceChannel.h"
#include "client/app/ZELClientApp.h"
#include "plinth/i18n/Translations.h"
#include "plinth/widgets/HtmlCtrl.h"

namespace {

using zel_test::Pump;
using zel_test::WaitUntil;

// A button's text without its keyboard mnemonic: "是(&Y)" reads "是".
QString Plain(QString text) {
    // The alternation tries the bracketed form first, so "是(&Y)" loses all of "(&Y)" and becomes
    // "是". Only a lone "&" is left to the second branch, so "&Yes" becomes "Yes". Text with no
    // "&", such as "取消", comes back unchanged.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    return text;
}

TEST(ChineseTexts, MessageBoxStandardButtonsReadChinese) {
    // Two translators are expected, one per catalogue. ASSERT stops the test when they cannot be
    // loaded, because every text check below would then fail for the same reason.
    ASSERT_EQ(InstallChineseTranslations(QCoreApplication::instance()), 2)
        << "the Chinese translations of Qt and Qt WebEngine are not installed";
    // Installing again adds nothing.
    EXPECT_EQ(InstallChineseTranslations(QCoreApplication::instance()), 2);
    // Counting the QTranslator children of the application proves the repeated call installed no
    // duplicates. It also shows the translators are parented to the object passed in.
    EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>().size(), 2);
    // A null parent installs nothing and reports zero, not an error.
    EXPECT_EQ(InstallChineseTranslations(nullptr), 0);

    // A box as both programs show them, buttons left to Qt.
    QMessageBox box(QMessageBox::Question, QStringLiteral("考试知行匣"), QStringLiteral("？"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    // Expected texts are kept as UTF-8 literals and turned into QString with fromUtf8 when
    // compared. Plain() strips any mnemonic that Qt's own translation adds.
    const std::pair<QMessageBox::StandardButton, const char*> expected[] = {
        {QMessageBox::Ok, "确定"},
        {QMessageBox::Cancel, "取消"},
        {QMessageBox::Yes, "是"},
        {QMessageBox::No, "否"}};
    for (const auto& [which, text] : expected) {
        // ASSERT so a missing button stops the loop before its pointer is dereferenced.
        ASSERT_NE(box.button(which), nullptr);
        EXPECT_EQ(Plain(box.button(which)->text()), QString::fromUtf8(text));
    }
}

TEST(ChineseTexts, TheClientSetsNoDisplayNameThatWouldLengthenItsTitles) {
    int argc = 1;
    char name[] = "ZELClient";
    char* argv[] = {name, nullptr};
    // argv ends with a null pointer, as argc/argv require. Building the client application object
    // is what loads the Chinese texts checked at the end of the test.
    CZELClientApp app(argc, argv, CZELClientApp::Options{0, false});
    // Unset, the display name follows the application name: nothing of the
    // program's own is added to a window title.
    const QString before = QCoreApplication::applicationName();
    // When no display name has been set, Qt answers applicationDisplayName with the application
    // name. So reading back "probe" shows the client set no display name of its own.
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
    // The original name is put back so later tests in this process see it unchanged.
    QCoreApplication::setApplicationName(before);
    // And the application object loaded the Chinese texts.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
}

// The fixture gives each test a fresh, shown 400x300 CHtmlCtrl. unique_ptr destroys it after the
// test.
class HtmlCtrlMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_html = std::make_unique<CHtmlCtrl>();
        m_html->resize(400, 300);
        m_html->show();
    }
    bool Load(const QByteArray& html) {
        // The spy exists before LoadHtml is called, so a loadFinished emitted during the call
        // itself is still counted.
        QSignalSpy finished(m_html.get(), &QWebEngineView::loadFinished);
        m_html->LoadHtml(html);
        // Success needs both a finish within 30 seconds and a true "ok" argument on the last
        // finish. On timeout the && stops evaluation before the empty spy is read.
        return WaitUntil([&] { return finished.count() > 0; }, 30000) &&
               finished.last().at(0).toBool();
    }
    // The menu's items (separators left out), by object name.
    static std::vector<QAction*> Items(QMenu& menu) {
        // Separators are skipped so indexes 0 to 4 line up with back, forward, reload, copy and
        // print.
        std::vector<QAction*> items;
        for (QAction* a : menu.actions()) {
            if (!a->isSeparator()) {
                items.push_back(a);
            }
        }
        return items;
    }
    std::unique_ptr<CHtmlCtrl> m_html;
};

TEST_F(HtmlCtrlMenuTest, OffersOnlyWhatWorksInChinese) {
    // Two loads put one entry in the history. That is why back is expected enabled and forward
    // disabled below.
    ASSERT_TRUE(Load("<p>第一页</p>"));
    ASSERT_TRUE(Load("<p>第二页</p>"));
    const QUrl second = m_html->url();
    std::unique_ptr<QMenu> menu = m_html->CreateContextMenu();
    std::vector<QAction*> items = Items(*menu);
    // ASSERT guards the fixed indexes used for the rest of the test.
    ASSERT_EQ(items.size(), 5u);
    const char* texts[] = {"后退", "前进", "重新加载", "复制", "打印..."};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(texts[i]));
    }
    EXPECT_TRUE(items[0]->isEnabled());   // a page to go back to
    EXPECT_FALSE(items[1]->isEnabled());  // none to go forward to
    EXPECT_TRUE(items[2]->isEnabled());
    EXPECT_FALSE(items[3]->isEnabled());  // nothing selected

    // Back really goes back; forward is then offered and works.
    items[0]->trigger();
    // Navigation is asynchronous: the trigger only starts it, so the test waits until the address
    // leaves the second page.
    ASSERT_TRUE(WaitUntil([&] { return m_html->url() != second; }, 10000));
    // The old menu's enabled states describe the history as it was, so a new menu is built to see
    // forward become available.
    menu = m_html->CreateContextMenu();
    items = Items(*menu);
    EXPECT_TRUE(items[1]->isEnabled());
    items[1]->trigger();
    EXPECT_TRUE(WaitUntil([&] { return m_html->url() == second; }, 10000));

    // With a selection, copy is offered and copies it.
    // (Asked again until the page is back in place.)
    ASSERT_TRUE(WaitUntil(
        [&] {
            // runJavaScript is asynchronous, and the page may still be reloading after forward.
            // The select-all is therefore sent again on each poll, with 100 ms of events before
            // hasSelection is read.
            m_html->page()->runJavaScript(QStringLiteral("document.execCommand('selectAll')"));
            Pump(100);
            return m_html->hasSelection();
        },
        10000));
    menu = m_html->CreateContextMenu();
    items = Items(*menu);
    ASSERT_TRUE(items[3]->isEnabled());
    // The clipboard is emptied first, so the wait below passes only on text put there by this
    // copy.
    QApplication::clipboard()->clear();
    items[3]->trigger();
    EXPECT_TRUE(WaitUntil(
        [] { return QApplication::clipboard()->text() == QStringLiteral("第二页"); }, 5000));

    // Print opens the print dialog.
    bool dialog = false;
    // A 50 ms timer looks for the modal print dialog and rejects it. Because the timer also fires
    // inside a nested modal loop, the dialog is found even if trigger does not return until it
    // closes.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
            dialog = true;
            d->reject();
        }
    });
    poll.start(50);
    items[4]->trigger();
    EXPECT_TRUE(WaitUntil([&] { return dialog; }, 10000));
}

TEST_F(HtmlCtrlMenuTest, APrintingViewIsNotGivenASecondPrint) {
    ASSERT_TRUE(Load("<h1>打印</h1>"));
    const QString pdf = QString::fromStdString(zel_test::TestRoot() + "/direct.pdf");
    // PrintView takes the printer as a shared_ptr, so the same printer object serves all three
    // calls.
    auto printer = std::make_shared<QPrinter>();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    // The spy is made before printing so the first printFinished is not missed.
    QSignalSpy finished(m_html.get(), &QWebEngineView::printFinished);
    ASSERT_TRUE(CHtmlCtrl::PrintView(m_html.get(), printer));
    // The second request comes while the first print is still running, and both entry points
    // refuse it. The null argument to PrintViewWithDialog is never reached as a parent in this
    // busy case.
    EXPECT_FALSE(CHtmlCtrl::PrintView(m_html.get(), printer));
    EXPECT_FALSE(CHtmlCtrl::PrintViewWithDialog(m_html.get(), nullptr));
    ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 20000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every PDF file starts with "%PDF-", so five bytes prove the file holds the printed output
    // rather than nothing.
    EXPECT_EQ(f.read(5), QByteArray("%PDF-"));
    // Finished: printing again is allowed.
    EXPECT_TRUE(CHtmlCtrl::PrintView(m_html.get(), printer));
    EXPECT_TRUE(WaitUntil([&] { return finished.count() > 1; }, 20000));
}

class InstanceChannelTest : public ::testing::Test {
protected:
    QString Path(const char* name) {
        // Socket files go into the runtime folder under the test root, one name per test so the
        // tests never share a socket.
        return QString::fromStdString(zel_test::TestRoot() + "/runtime/") + name;
    }
    // Runs a blocking request on its own thread while this one serves.
    bool Request(const QString& path, int timeout_ms) {
        // -1 marks "no answer yet", which RequestActivation's 0 and 1 never produce, so the wait
        // can tell an answer from silence.
        std::atomic<int> result{-1};
        std::thread t([&] { result = CInstanceChannel::RequestActivation(path, timeout_ms); });
        // The request blocks its thread, while this thread keeps running events so the channel can
        // accept and answer. The 5000 ms margin beyond the request's own timeout lets a refusal
        // arrive before join.
        WaitUntil([&] { return result.load() >= 0; }, timeout_ms + 5000);
        t.join();
        // Only an answer of 1 counts as success; 0, and -1 if no answer came, both give false.
        return result.load() == 1;
    }
};

TEST_F(InstanceChannelTest, ARequestReachesTheRunningClientOnce) {
    CInstanceChannel channel;
    QSignalSpy asked(&channel, &CInstanceChannel::activationRequested);
    const QString path = Path("channel-a.sock");
    ASSERT_TRUE(channel.Listen(path));
    // Each request is answered, and each emits activationRequested exactly once, so two requests
    // make a count of 2.
    EXPECT_TRUE(Request(path, 3000));
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(Request(path, 3000));
    EXPECT_EQ(asked.count(), 2);
}

TEST_F(InstanceChannelTest, NobodyListeningIsAnAnswerNotAWait) {
    // With no socket file, RequestActivation must return false within its timeout instead of
    // waiting. The helper's wait is bounded to 6 seconds either way.
    EXPECT_FALSE(Request(Path("nobody.sock"), 1000));
}

TEST_F(InstanceChannelTest, AnythingButTheRequestIsRefused) {
    CInstanceChannel channel;
    QSignalSpy asked(&channel, &CInstanceChannel::activationRequested);
    const QString path = Path("channel-b.sock");
    ASSERT_TRUE(channel.Listen(path));
    // A longer word, an upper-case variant and 200 bytes with no newline. None of them is the
    // exact request.
    for (const QByteArray& junk :
         {QByteArray("activate-now\n"), QByteArray("ACTIVATE\n"), QByteArray(200, 'a')}) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(WaitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        socket.write(junk);
        socket.flush();
        // The channel closes the connection on anything else, and the client sees the socket go
        // unconnected.
        EXPECT_TRUE(
            WaitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
        // No reply bytes are sent back before the channel hangs up.
        EXPECT_EQ(socket.readAll(), QByteArray());
    }
    // None of the three payloads reached the application.
    EXPECT_EQ(asked.count(), 0);
}

TEST_F(InstanceChannelTest, ASocketLeftByADeadClientIsTakenOver) {
    const QString path = Path("channel-c.sock");
    {
        // A socket file nobody serves any more, as a killed client leaves it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Value-initialising the address zeroes sun_path, so the memcpy below leaves a terminating
        // zero after the name. This holds as long as the encoded path is shorter than sun_path.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
        // bind creates the socket file. close without unlink leaves the file on disk with nothing
        // listening, which is the state a client killed before cleanup leaves.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
        ASSERT_TRUE(QFile::exists(path));
    }
    CInstanceChannel channel;
    QSignalSpy asked(&channel, &CInstanceChannel::activationRequested);
    // Listen must succeed although the path already exists, and the request after it must reach
    // this new channel.
    ASSERT_TRUE(channel.Listen(path));
    EXPECT_TRUE(Request(path, 3000));
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(InstanceChannelTest, TheSocketIsNamedForTheUserBesideTheMarker) {
    // The socket path is built from the marker's name. It is expected inside the test root's
    // runtime folder and to end in "-" followed by the real user id and ".sock".
    const QString path = CInstanceChannel::SocketPath("ZEL_CLIENT_EVENT_");
    EXPECT_TRUE(path.startsWith(QString::fromStdString(zel_test::TestRoot() + "/runtime/")))
        << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("-%1.sock").arg(getuid()))) << path.toStdString();
}

}  // namespace
