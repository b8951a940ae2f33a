// The web page control: its two layouts, in-memory documents of any size,
// and addresses that reach a real server on 127.0.0.1 byte for byte.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <algorithm>
#include <memory>

#include "WidgetTestSupport.h"
#include "client/view/NavAddresses.h"
#include "client/webpage/WebPageDlg.h"
#include "plinth/core/GbkUrl.h"
#include "plinth/widgets/HtmlCtrl.h"
#include "tests/client/PageScript.h"

namespace {

using zel_test::WaitUntil;

using zel_test::RunScript;

// Clicks an element of the page with the mouse, as the user would.
void ClickElement(CHtmlCtrl* html, const char* id) {
    // The script scrolls the element into view and returns the centre of its box in viewport
    // coordinates; a box at left 100, width 40, top 20, height 10 gives [120, 25], and the click
    // below uses those numbers as widget coordinates.
    const QVariantList box =
        RunScript(html, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                       "e.scrollIntoView();var r=e.getBoundingClientRect();"
                                       "return [r.left+r.width/2,r.top+r.height/2];})()")
                            .arg(QLatin1String(id)))
            .toList();
    // An unknown id makes the script throw on the null element, so the result is not a two-item
    // list and the assertion fails naming that id instead of clicking somewhere arbitrary.
    ASSERT_EQ(box.size(), 2) << id;
    // The click goes to the focus proxy when there is one, since that child takes the view's
    // input; otherwise it goes to the control itself.
    QWidget* target = html->focusProxy() ? html->focusProxy() : html;
    // The casts truncate the fractional centre, so 120.7 becomes 120; a pixel off still lands
    // inside any element wider than two pixels.
    const QPoint at(static_cast<int>(box[0].toDouble()), static_cast<int>(box[1].toDouble()));
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

// Loads and waits for the end of the load; true when it succeeded.
// True once the load started here has finished well. A navigation of the
// page before it that was refused or cut short may still report its failure
// first: that report is not this load's.
bool WaitForLoad(CHtmlCtrl* html, const std::function<void()>& start) {
    // The spy must exist before start() runs, or a loadFinished emitted during start() would be
    // missed.
    QSignalSpy finished(html, &QWebEngineView::loadFinished);
    start();
    return WaitUntil(
        [&] {
            // Any successful report ends the wait, so an earlier false from a refused or cut
            // navigation is ignored; after 30000 ms with no success the result is false.
            return std::any_of(finished.begin(), finished.end(),
                               [](const QList<QVariant>& args) { return args.at(0).toBool(); });
        },
        30000);
}

// Each test gets a fresh 640x480 owner widget for its pages, dropped again in TearDown.
class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(640, 480);
    }
    void TearDown() override { m_owner.reset(); }

    // Create is what builds the browser: a page that was only constructed has Browser() null, as
    // ASizeBeforeTheBrowserExistsMovesNothing checks.
    CWebPageDlg* MakePage(int mode) {
        auto* page = new CWebPageDlg(mode);
        page->Create(m_owner.get());
        page->show();
        return page;
    }

    std::unique_ptr<QWidget> m_owner;
};

TEST_F(WebPageTest, NavigationModeNeverShowsTheButtons) {
    CWebPageDlg* page = MakePage(CWebPageDlg::kNavigation);
    m_owner->show();
    // The browser is inset 10 pixels on every side, so 300x200 gives (10,10,280,180) and 50x40
    // gives (10,10,30,20); no size makes a button appear.
    for (QSize size : {QSize(300, 200), QSize(800, 600), QSize(50, 40)}) {
        page->resize(size);
        EXPECT_FALSE(page->FavoriteButton()->isVisible());
        EXPECT_FALSE(page->CloseButton()->isVisible());
        EXPECT_EQ(page->Browser()->geometry(),
                  QRect(10, 10, size.width() - 20, size.height() - 20));
    }
}

TEST_F(WebPageTest, ArticleModeKeepsButtonsAtTheTopCornersAfterResizing) {
    CWebPageDlg* page = MakePage(CWebPageDlg::kArticle);
    m_owner->show();
    // For 400x300 the favourite button is at (10,10,70,20), the close button at (320,10,70,20) and
    // the browser at (10,30,380,260), below the button row.
    for (QSize size : {QSize(400, 300), QSize(1000, 700)}) {
        page->resize(size);
        const int w = size.width();
        const int h = size.height();
        EXPECT_TRUE(page->FavoriteButton()->isVisible());
        EXPECT_TRUE(page->CloseButton()->isVisible());
        EXPECT_EQ(page->FavoriteButton()->geometry(), QRect(10, 10, 70, 20));
        EXPECT_EQ(page->CloseButton()->geometry(), QRect(w - 10 - 70, 10, 70, 20));
        EXPECT_EQ(page->Browser()->geometry(), QRect(10, 30, w - 20, h - 40));
    }
    QSignalSpy close(page, &CWebPageDlg::closePageClicked);
    QSignalSpy favorite(page, &CWebPageDlg::addToFavoritesClicked);
    page->CloseButton()->click();
    page->FavoriteButton()->click();
    EXPECT_EQ(close.count(), 1);
    EXPECT_EQ(favorite.count(), 1);
}

TEST_F(WebPageTest, ASizeBeforeTheBrowserExistsMovesNothing) {
    // No Create call here, so the resize runs with no browser and must leave both buttons where
    // the constructor put them.
    CWebPageDlg page(CWebPageDlg::kArticle);
    const QRect favorite = page.FavoriteButton()->geometry();
    const QRect close = page.CloseButton()->geometry();
    page.resize(900, 700);
    EXPECT_EQ(page.Browser(), nullptr);
    EXPECT_EQ(page.FavoriteButton()->geometry(), favorite);
    EXPECT_EQ(page.CloseButton()->geometry(), close);
}

TEST_F(WebPageTest, LoadHtmlShowsEmptyAndFiveMegabyteDocuments) {
    CWebPageDlg* page = MakePage(CWebPageDlg::kArticle);
    m_owner->show();
    CHtmlCtrl* html = page->Browser();

    ASSERT_TRUE(WaitForLoad(html, [&] { page->LoadHtml(QByteArray()); }));
    // 0 means an empty body was built; -1 would mean the empty document produced no body at all.
    EXPECT_EQ(RunScript(html, "document.body ? document.body.innerHTML.length : -1").toInt(), 0);

    // Far above the 2 MB a data address can carry.
    QByteArray big = "<html><head><title>大文档</title></head><body>";
    const QByteArray paragraph = "<p>公务员考试申论范文段落,用于检验大文档的完整显示。</p>\n";
    // Paragraphs are appended until the document reaches 5 MiB; the closing div then makes it
    // strictly larger, which the next assertion relies on.
    while (big.size() < 5 * 1024 * 1024) {
        big += paragraph;
    }
    big += "<div id=\"end\">结束</div></body></html>";
    ASSERT_GT(big.size(), 5 * 1024 * 1024);
    ASSERT_TRUE(WaitForLoad(html, [&] { page->LoadHtml(big); }));
    EXPECT_EQ(html->title(), QStringLiteral("大文档"));
    EXPECT_EQ(RunScript(html, "document.getElementById('end').textContent").toString(),
              QStringLiteral("结束"));
    const int paragraphs = RunScript(html, "document.getElementsByTagName('p').length").toInt();
    // The header takes some of the 5 MiB, so the appended paragraph count may fall just short of 5
    // MiB divided by one paragraph's size; the margin of 2 allows that while still catching a
    // truncated document.
    EXPECT_GT(paragraphs, 5 * 1024 * 1024 / paragraph.size() - 2);

    // A later document replaces the earlier one.
    ASSERT_TRUE(WaitForLoad(html, [&] { page->LoadHtml("<title>second</title>小"); }));
    EXPECT_EQ(html->title(), QStringLiteral("second"));
}

TEST_F(WebPageTest, ThePagesOwnPrintLinkOpensThePrintDialog) {
    // The article page's "打印本文" link calls window.print().
    CWebPageDlg* page = MakePage(CWebPageDlg::kArticle);
    m_owner->show();
    CHtmlCtrl* html = page->Browser();
    ASSERT_TRUE(WaitForLoad(html, [&] {
        page->LoadHtml(
            "<p>正文</p>【<a id=\"print\" href=\"javascript:window.print()\" "
            "target=\"_self\">打印本文</a>】");
    }));
    // The timer polls every 50 ms for a modal print dialog, records its object name and rejects
    // it, so the dialog cannot block the test.
    QString seen;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
            seen = dialog->objectName();
            dialog->reject();
        }
    });
    poll.start();
    // The link is clicked through a script in the program's world; the page's own scripting plays
    // no part in reaching it.
    RunScript(html, "document.getElementById('print').click()");
    EXPECT_TRUE(WaitUntil([&] { return !seen.isEmpty(); }, 10000));
    EXPECT_EQ(seen, QStringLiteral("PrintDialog"));
}

TEST_F(WebPageTest, InMemoryDocumentsWithScriptsCannotReadLocalFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secret = dir.filePath("secret.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret");
    }
    // A web page (scripts on) given a document from memory.
    CWebPageDlg* page = MakePage(CWebPageDlg::kNavigation);
    m_owner->show();
    CHtmlCtrl* html = page->Browser();
    // The synchronous request asks for the local file; the title becomes read:secret if it is
    // served and blocked if the request throws.
    const QByteArray doc =
        "<html><body><script>"
        "var r='unset';"
        "try{var x=new XMLHttpRequest();x.open('GET','" +
        QUrl::fromLocalFile(secret).toEncoded() +
        "',false);x.send();r='read:'+x.responseText;}"
        "catch(e){r='blocked';}"
        "document.title=r;</script></body></html>";
    ASSERT_TRUE(WaitForLoad(html, [&] { page->LoadHtml(doc); }));
    // The result of this wait is deliberately not checked: the next line fails with the actual
    // title if it never changes.
    WaitUntil([&] { return html->title() != QLatin1String("unset") && !html->title().isEmpty(); });
    EXPECT_EQ(html->title(), QStringLiteral("blocked"));
}

// A one-request-at-a-time HTTP server on 127.0.0.1 that records each request
// line and answers with a small page.
class RecordingServer {
public:
    // Port 0 lets the system choose a free port; if listening fails Port() is 0, which the tests
    // assert against.
    RecordingServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Bytes are collected per socket until the blank line that ends the headers;
                    // only the request line is recorded and any body is left unread.
                    m_buffer[s] += s->readAll();
                    if (!m_buffer[s].contains("\r\n\r\n")) {
                        return;
                    }
                    m_requests.push_back(m_buffer[s].left(m_buffer[s].indexOf("\r\n")));
                    m_buffer.erase(s);
                    // Content-Length 24 matches the body exactly: "<title>ok</title>" is 17 bytes
                    // and "recvd!!" is 7.
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                        "24\r\nConnection: close\r\n\r\n<title>ok</title>recvd!!");
                    s->disconnectFromHost();
                });
                // The socket deletes itself once the client hangs up after the Connection: close
                // reply.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    const std::vector<QByteArray>& Requests() const { return m_requests; }

private:
    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffer;
    std::vector<QByteArray> m_requests;
};

TEST_F(WebPageTest, ASearchAddressReachesTheSiteInGbkWithAmpersandKept) {
    RecordingServer server;
    ASSERT_NE(server.Port(), 0);
    CWebPageDlg* page = MakePage(CWebPageDlg::kNavigation);
    m_owner->show();
    const std::string path =
        "/search/gwy/Search.asp?Keywords=" + PercentEncodeGbk("国考&申论 2024");
    const QString address =
        QStringLiteral("http://127.0.0.1:%1").arg(server.Port()) + QString::fromStdString(path);
    // The request line must match byte for byte, so the address must reach the server exactly as
    // encoded here.
    ASSERT_TRUE(WaitForLoad(page->Browser(), [&] { page->Navigate(address); }));
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().front(),
              "GET /search/gwy/Search.asp?Keywords=%B9%FA%BF%BC&%C9%EA%C2%DB%202024 HTTP/1.1");
}

TEST_F(WebPageTest, ArticleDocumentsLoadPicturesFromTheWeb) {
    RecordingServer server;
    CWebPageDlg* page = MakePage(CWebPageDlg::kArticle);
    m_owner->show();
    const QByteArray doc =
        "<html><body><p>图片:</p><img src=\"http://127.0.0.1:" + QByteArray::number(server.Port()) +
        "/UploadFiles/pic.jpg\"></body></html>";
    // Article pages run no script, yet pictures from the web must still load, as the first request
    // recorded shows.
    ASSERT_TRUE(WaitForLoad(page->Browser(), [&] { page->LoadHtml(doc); }));
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    EXPECT_EQ(server.Requests().front(), "GET /UploadFiles/pic.jpg HTTP/1.1");
}

TEST_F(WebPageTest, WebPagesShareAProfileOnDiskAndArticlesOneThatKeepsNothing) {
    CWebPageDlg* a = MakePage(CWebPageDlg::kNavigation);
    CWebPageDlg* b = MakePage(CWebPageDlg::kArticle);
    CWebPageDlg* c = MakePage(CWebPageDlg::kArticle);
    // Navigation pages use the shared profile; both article pages share a second one that is off
    // the record, caches only in memory, keeps no cookies and has scripts off.
    QWebEngineProfile* profile = a->Browser()->page()->profile();
    EXPECT_EQ(profile, CHtmlCtrl::SharedProfile());
    QWebEngineProfile* articles = b->Browser()->page()->profile();
    EXPECT_NE(articles, profile);
    EXPECT_EQ(articles, c->Browser()->page()->profile());
    EXPECT_TRUE(articles->isOffTheRecord());
    EXPECT_EQ(articles->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
    EXPECT_EQ(articles->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
    EXPECT_FALSE(b->Browser()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    EXPECT_TRUE(a->Browser()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    // Site log-ins (cookies) survive a restart of the client.
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_NE(profile->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
    EXPECT_TRUE(
        profile->persistentStoragePath().startsWith(QString::fromStdString(zel_test::TestRoot())));
}

TEST_F(WebPageTest, ALocalFilePathIsNavigatedLikeAnAddress) {
    CWebPageDlg* page = MakePage(CWebPageDlg::kNavigation);
    m_owner->show();
    // A plain filesystem path goes to Navigate, and the resulting URL must be a local file URL.
    ASSERT_TRUE(WaitForLoad(page->Browser(), [&] {
        page->Navigate(QStringLiteral(ZEL_SOURCE_DIR "/resources/gui/help.html"));
    }));
    EXPECT_TRUE(page->Browser()->title().contains(QStringLiteral("使用帮助")));
    EXPECT_TRUE(page->Browser()->url().isLocalFile());
}

// An article that attacks: every way a page can reach the network, aimed at a
// listener on 127.0.0.1. Only the article's picture may arrive; links the
// user clicks are handed to the owner, never followed in the page.
TEST_F(WebPageTest, ArticlePagesRunNoScriptAndFetchNothingButPictures) {
    RecordingServer server;
    ASSERT_NE(server.Port(), 0);
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.Port());
    struct Vector {
        const char* path;  // what the listener would see
        const char* markup;
    };
    const Vector vectors[] = {
        {"/fetch",
         "<script>fetch('@/fetch').then(r=>r.text()).then(t=>{document.title=t;})"
         "</script>"},
        {"/xhr",
         "<script>var x=new XMLHttpRequest();x.open('POST','@/xhr');x.send('a=b');"
         "</script>"},
        {"/beacon",
         "<script>new Image().src='@/beacon';navigator.sendBeacon('@/beacon');"
         "</script>"},
        {"/moved", "<script>setTimeout(function(){location.href='@/moved';},0);</script>"},
        {"/onerror", "<img src=\"zel-doc://nowhere/x\" onerror=\"fetch('@/onerror')\">"},
        {"/script.js", "<script src=\"@/script.js\"></script>"},
        {"/style.css", "<link rel=\"stylesheet\" href=\"@/style.css\">"},
        {"/prefetch", "<link rel=\"prefetch\" href=\"@/prefetch\">"},
        {"/frame", "<iframe src=\"@/frame\"></iframe>"},
        {"/video", "<video autoplay src=\"@/video\"></video>"},
        {"/refresh", "<meta http-equiv=\"refresh\" content=\"0;url=@/refresh\">"},
        {"/jslink", "<a id=\"js\" href=\"javascript:fetch('@/jslink')\">js</a>"},
        {"/form",
         "<form id=\"form\" action=\"@/form\" method=\"post\">"
         "<input name=\"a\" value=\"b\"></form>"},
        {"/link", "<a id=\"link\" href=\"@/link\">link</a>"},
        {"/blank", "<a id=\"blank\" href=\"@/blank\" target=\"_blank\">blank</a>"},
    };
    // Every markup's '@' becomes the listener's base address; the document's only legitimate
    // request is /pic.jpg.
    QByteArray doc = "<body><p>正文</p><img src=\"" + base + "/pic.jpg\">";
    for (const Vector& v : vectors) {
        doc += QByteArray(v.markup).replace("@", base);
    }
    doc += "</body>";

    CWebPageDlg* page = MakePage(CWebPageDlg::kArticle);
    m_owner->show();
    CHtmlCtrl* html = page->Browser();
    QSignalSpy links(page, &CWebPageDlg::linkActivated);
    QSignalSpy finished(html, &QWebEngineView::loadFinished);
    // Refused parts may report the load as failed, so any finished signal counts here, unlike
    // WaitForLoad.
    page->LoadHtml(doc);  // its refused parts may count as a failed load
    ASSERT_TRUE(WaitUntil([&] { return finished.count() > 0; }, 30000));
    // The picture's arrival shows the document reached the network stage before anything is
    // clicked.
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    // The user clicks the links and the form is sent.
    for (const char* id : {"js", "link", "blank"}) {
        ClickElement(html, id);
    }
    RunScript(html, QStringLiteral("document.getElementById('form').submit()"));
    ASSERT_TRUE(WaitUntil([&] { return links.count() >= 2; }, 10000));

    // A later document's picture comes after anything the attack could
    // still have sent. A navigation the attack began may cut that
    // document's load short, so it is loaded again until its picture is
    // asked for.
    bool sentinel = false;
    // The server records requests in arrival order, so /sentinel.jpg arriving last bounds
    // everything the earlier document sent; up to three reloads cover a navigation started by the
    // earlier document cutting this load short.
    for (int attempt = 0; attempt < 3 && !sentinel; ++attempt) {
        page->LoadHtml("<img src=\"" + base + "/sentinel.jpg\">");
        sentinel = WaitUntil(
            [&] {
                return server.Requests().size() >= 2 &&
                       server.Requests().back().contains("sentinel");
            },
            10000);
    }
    ASSERT_TRUE(sentinel);
    // Exact equality fails on any stray request, such as /fetch or /refresh, recorded between the
    // picture and the sentinel.
    EXPECT_EQ(server.Requests(),
              (std::vector<QByteArray>{"GET /pic.jpg HTTP/1.1", "GET /sentinel.jpg HTTP/1.1"}));
    // Still on the document scheme, so neither the meta refresh nor location.href navigated the
    // page away.
    EXPECT_EQ(html->url().scheme(), QLatin1String(CHtmlCtrl::kDocumentScheme));
    // The two web links reached the owner, nothing else.
    ASSERT_EQ(links.count(), 2);
    // The order follows the clicks: link before blank; the script link and the form produced no
    // signal.
    EXPECT_EQ(links[0].at(0).toUrl(), QUrl(QString::fromLatin1(base + "/link")));
    EXPECT_EQ(links[1].at(0).toUrl(), QUrl(QString::fromLatin1(base + "/blank")));
}

// The print dialog proposes the article's (or the page's) title as the file
// name, fit for a file name; never the page's internal address.
TEST_F(WebPageTest, PrintingProposesTheTitleAsTheFileName) {
    struct Case {
        int mode;
        const char* document_name;  // what the reading window gives
        QByteArray html;
        const char* proposed;
    };
    // Tags are dropped and ':', '/' and '?' become '_'; an empty name with no title gives 打印页面;
    // title whitespace is trimmed and a tab becomes a space; backslashes become '_' and the
    // leading ".." is not kept.
    const Case cases[] = {
        {CWebPageDlg::kArticle, "申论<i>范文</i>: 2024/国考?", "<p>正文</p>",
         "申论范文_ 2024_国考_"},
        {CWebPageDlg::kArticle, "", "<p>无标题</p>", "打印页面"},
        {CWebPageDlg::kNavigation, "", "<title>  行测\t技巧 | 总结 </title><p>x</p>",
         "行测 技巧 _ 总结"},
        {CWebPageDlg::kNavigation, "", "<title>..\\..\\etc</title>", "_.._etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        CWebPageDlg* page = MakePage(c.mode);
        m_owner->show();
        CHtmlCtrl* html = page->Browser();
        // The document name is set before loading, standing for what the reading window gives; it
        // takes precedence over the page's own title.
        html->SetDocumentName(QString::fromUtf8(c.document_name));
        ASSERT_TRUE(WaitForLoad(html, [&] { page->LoadHtml(c.html); }));
        QString proposed;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                proposed = dialog->printer()->docName();
                dialog->reject();
            }
        });
        poll.start();
        // The poll rejects the dialog, so the call returns false; the name is read from the
        // printer before rejecting.
        EXPECT_FALSE(CHtmlCtrl::PrintViewWithDialog(html, m_owner.get()));
        EXPECT_EQ(proposed.toStdString(), c.proposed);
        EXPECT_FALSE(proposed.contains(QLatin1String("zel-doc")));
        // Each case's page is deleted before the next, so the next case's poll sees only the new
        // page's dialog.
        delete page;
    }
}

}  // namespace
