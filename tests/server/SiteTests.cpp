// The local web site that zel-update-server serves beside the remote calls:
// the server as a real process over the sample root, its pages fetched over
// HTTP with the addresses the client builds (GBK keyword and site name).

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plinth/core/GbkUrl.h"
#include "server/site/SitePages.h"
#include "server/site/SiteServer.h"
#include "server/site/SiteText.h"
#include "tests/support/RawConnection.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace zel_test;

namespace {

// zel-update-server with its stdout lines: "listening on …" then "site on …".
class CSiteProcess {
public:
    // The server's path is put in front of the given arguments; the pid is kept for the
    // destructor, Wait and Terminate, and m_out is the stream Line reads.
    explicit CSiteProcess(std::vector<std::string> args) {
        args.insert(args.begin(), BuildBin() + "/zel-update-server");
        m_pid = SpawnReading(std::move(args), true, m_out);
    }
    // Kills only a process not yet waited for, since Wait sets m_pid to -1.
    ~CSiteProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    // The next line of output; empty at its end.
    std::string Line() {
        // Reads a byte at a time up to the newline; end of output and an empty line both give an
        // empty string.
        std::string line;
        char c;
        while (::read(m_out, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }
    // The exit status once the process has ended by itself.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Terminate() {
        ::kill(m_pid, SIGTERM);
        return Wait();
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

int PortOf(const std::string& line) {
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

struct Reply {
    long status = 0;
    std::string content_type;
    std::string body;
};

// The libcurl write callback; it returns the whole byte count, as returning less makes libcurl end
// the transfer with an error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// On a failed transfer status stays 0 and the content type empty, so the tests' own checks report
// the failure.
Reply Get(const std::string& url) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        reply.content_type = type ? type : "";
    }
    curl_easy_cleanup(curl);
    return reply;
}

// The titles of the article links of a page.
std::vector<std::string> LinkedTitles(const std::string& html) {
    // Only links to news.asp with an article id count; the capture is the text between the tags.
    static const std::regex link(R"(<a href="/gwy/news\.asp\?NewsID=[^"]+">([^<]*)</a>)");
    std::vector<std::string> titles;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link);
         it != std::sregex_iterator(); ++it) {
        titles.push_back((*it)[1].str());
    }
    return titles;
}

// instr counts the titles holding the text anywhere, the count the search page's list must equal;
// -1 when the query yields no row.
int CountTitlesContaining(const fs::path& db, const std::string& text) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM FS_News WHERE instr(Title, ?) > 0", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return n;
}

// A port nobody listens on right now (and the one after it, for the
// default site port); the kernel picks it.
int FreePortPair() {
    // Binding to port 0 lets the kernel pick a port, and a second socket tries the port after it;
    // the pair is taken only when both bind, with up to 50 tries and -1 when none works.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        const int port = ntohs(addr.sin_port);
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = addr;
        // The check against 65535 below keeps port + 1 inside the range of ports.
        next.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool next_free =
            port < 65535 && ::bind(t, reinterpret_cast<sockaddr*>(&next), sizeof(next)) == 0;
        ::close(t);
        ::close(s);
        if (next_free) {
            return port;
        }
    }
    return -1;
}

class SiteTest : public ::testing::Test {
protected:
    // One server over one laid-out root serves every SiteTest test; port 0 for both the remote
    // calls and the site lets the server choose them.
    static void SetUpTestSuite() {
        s_temp = std::make_unique<zel_test::CTempFolder>("zel-site");
        s_dir = s_temp->Root();
        std::string out;
        ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh",
                              (s_dir / "root").string(), "--bin", BuildBin()},
                             &out),
                  0)
            << out;
        s_server = new CSiteProcess(
            {"--root", (s_dir / "root").string(), "--port", "0", "--site-port", "0"});
        // The two lines come in a fixed order, the remote calls' port first and then the site's;
        // only the second becomes s_site.
        const std::string first = s_server->Line();
        const std::string second = s_server->Line();
        ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
        ASSERT_EQ(second.rfind("site on 127.0.0.1:", 0), 0u) << second;
        s_site = "http://127.0.0.1:" + std::to_string(PortOf(second));
    }
    static void TearDownTestSuite() {
        // The server is killed and reaped before the temp folder is removed.
        delete s_server;
        s_server = nullptr;
        s_temp.reset();
    }
    static fs::path ContentDb() { return s_dir / "root/content.db"; }

    static inline std::unique_ptr<zel_test::CTempFolder> s_temp;
    static inline fs::path s_dir;
    static inline CSiteProcess* s_server = nullptr;
    static inline std::string s_site;
};

TEST_F(SiteTest, EveryPageOfTheClientsButtonsIsAChinesePage) {
    struct Case {
        std::string path;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"/gwy/", "学习门户"},
        {"/search/gwy/examonline/", "在线考试"},
        {"/", "只读的示例论坛"},
        {"/search/quorilsite/getbox.asp?SiteName=&ID=", "意见反馈"},
        {"/search/gwy/Search.asp?Keywords=", "请输入要搜索的关键字"},
    };
    for (const auto& c : cases) {
        const Reply r = Get(s_site + c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << c.path;
        EXPECT_NE(r.body.find("<html lang=\"zh-CN\">"), std::string::npos) << c.path;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << c.path;
    }
}

TEST_F(SiteTest, PortalLinksIntoTheLibraryAndEveryLinkServes) {
    const Reply home = Get(s_site + "/gwy/");
    ASSERT_EQ(home.status, 200);
    // The ten newest articles, and every top category.
    EXPECT_EQ(LinkedTitles(home.body).size(), 10u);
    for (const char* category : {"行政职业能力测验", "申论", "面试"}) {
        EXPECT_NE(home.body.find(category), std::string::npos) << category;
    }
    // Every root-relative href of the portal is followed, with &amp; of the markup turned back
    // into & before the request.
    static const std::regex href(R"(href="(/[^"]*)\")");
    int followed = 0;
    for (auto it = std::sregex_iterator(home.body.begin(), home.body.end(), href);
         it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1].str();
        target = std::regex_replace(target, std::regex("&amp;"), "&");
        const Reply page = Get(s_site + target);
        EXPECT_EQ(page.status, 200) << target;
        ++followed;
    }
    EXPECT_GT(followed, 15);

    // An article shows its material, page breaks as rules, pictures as
    // stand-ins.
    const Reply article = Get(s_site + "/gwy/news.asp?NewsID=ZX20261015002");
    EXPECT_NE(article.body.find("考场答题顺序与时间分配建议"), std::string::npos);
    EXPECT_EQ(article.body.find("[Page]"), std::string::npos);
    EXPECT_NE(article.body.find("<hr class=\"page\">"), std::string::npos);
    // A picture path is answered as SVG whatever its .png ending.
    EXPECT_EQ(Get(s_site + "/UploadFiles/2026/09/plan-stages.png").content_type, "image/svg+xml");
    const Reply missing = Get(s_site + "/gwy/news.asp?NewsID=nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("页面不存在"), std::string::npos);
}

// Every link of the material to a page of the portal leads to a page: a
// topic page named by the link's text that lists the articles linking to it.
// Paths that only look alike stay unknown.
TEST_F(SiteTest, EveryPortalLinkOfTheMaterialServesATopicPage) {
    std::vector<std::pair<std::string, std::string>> links;  // path, text
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(ContentDb().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT Content FROM FS_News", -1, &stmt, nullptr);
    // Only .html links under /gwy/ count as links to portal pages; the link text names the topic.
    static const std::regex link(R"re(<a href="(/gwy/[^"]*\.html)">([^<]*)</a>)re");
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string content = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        for (auto it = std::sregex_iterator(content.begin(), content.end(), link);
             it != std::sregex_iterator(); ++it) {
            links.emplace_back((*it)[1].str(), (*it)[2].str());
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    ASSERT_GE(links.size(), 19u);
    for (const auto& [path, text] : links) {
        const Reply page = Get(s_site + path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.body.find("页面不存在"), std::string::npos) << path;
        EXPECT_GE(LinkedTitles(page.body).size(), 1u) << path;
        // A link with the text 点击这里 is spared the heading check; every other link's text must be
        // the page's h1.
        if (text != "点击这里") {
            EXPECT_NE(page.body.find("<h1>" + text + "</h1>"), std::string::npos) << path;
        }
    }
    // Near misses that must stay 404: an unknown file, index.htm, index.html.bak and a different
    // first folder.
    for (const char* unknown : {"/gwy/xingce/nothing.html", "/gwy/xingce/index.htm",
                                "/gwy/xingce/index.html.bak", "/gwyx/xingce/index.html"}) {
        EXPECT_EQ(Get(s_site + unknown).status, 404) << unknown;
    }
}

TEST_F(SiteTest, WebSearchDecodesTheGbkKeywordAndListsTheMatchingTitles) {
    for (const std::string keyword : {"问题", "利润", "面试", "题", "C&D"}) {
        // The address exactly as the client builds it.
        const Reply r =
            Get(s_site + "/search/gwy/Search.asp?Keywords=" + PercentEncodeGbk(keyword));
        ASSERT_EQ(r.status, 200) << keyword;
        const std::vector<std::string> titles = LinkedTitles(r.body);
        // "&" goes unescaped into the address: the keyword ends before it.
        const std::string sought = keyword == "C&D" ? "C" : keyword;
        // The list's length must equal the count in content.db, so the page neither leaves out nor
        // adds matches.
        EXPECT_EQ(static_cast<int>(titles.size()), CountTitlesContaining(ContentDb(), sought))
            << keyword;
        for (const auto& t : titles) {
            EXPECT_NE(t.find(sought), std::string::npos) << t;
        }
        // The page repeats the sought keyword between Chinese quotation marks.
        EXPECT_NE(r.body.find("“" + sought + "”"), std::string::npos) << keyword;
    }
    EXPECT_GT(CountTitlesContaining(ContentDb(), "问题"), 1);

    const Reply none = Get(s_site + "/search/gwy/Search.asp?Keywords=" + PercentEncodeGbk("天气"));
    EXPECT_NE(none.body.find("没有找到标题含“天气”的资料"), std::string::npos);
    // Not GBK: said so, nothing listed.
    const Reply bad = Get(s_site + "/search/gwy/Search.asp?Keywords=%FF%FF%81");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("不是有效的 GBK 文字"), std::string::npos);
    EXPECT_TRUE(LinkedTitles(bad.body).empty());
    // Markup in a keyword is shown as text.
    const Reply markup = Get(s_site + "/search/gwy/Search.asp?Keywords=%3Cb%3Ex");
    EXPECT_EQ(markup.body.find("<b>x"), std::string::npos);
    EXPECT_NE(markup.body.find("&lt;b&gt;x"), std::string::npos);
}

TEST_F(SiteTest, FeedbackShowsTheSiteNameAndIdItReceivedDecodedFromGbk) {
    // The site name is GBK-encoded as the client sends it, while ID is plain ASCII.
    const Reply r = Get(s_site + "/search/quorilsite/getbox.asp?SiteName=" +
                        PercentEncodeGbk("公务员考试知行匣3.0Doza") + "&ID=ab12cd34");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<td id=\"SiteName\">公务员考试知行匣3.0Doza</td>"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<td id=\"ID\">ab12cd34</td>"), std::string::npos);
    // A lone %FF is not GBK, and an empty ID is shown as not received.
    const Reply bad = Get(s_site + "/search/quorilsite/getbox.asp?SiteName=%FF&ID=");
    EXPECT_NE(bad.body.find("<td id=\"SiteName\">（不是有效的 GBK 文字）</td>"), std::string::npos);
    EXPECT_NE(bad.body.find("<td id=\"ID\">（未收到）</td>"), std::string::npos);
}

TEST_F(SiteTest, OnlineExaminationScoresTheAnswers) {
    const Reply quiz = Get(s_site + "/search/gwy/examonline/");
    // Each question offers an option A, for every question up to CSitePages::ExamQuestionCount.
    for (size_t i = 1; i <= CSitePages::ExamQuestionCount(); ++i) {
        EXPECT_NE(quiz.body.find("name=\"q" + std::to_string(i) + "\" value=\"A\""),
                  std::string::npos);
    }
    const Reply all_right =
        Get(s_site + "/search/gwy/examonline/?q1=B&q2=B&q3=B&q4=B&q5=D&submit=1");
    EXPECT_NE(all_right.body.find("你答对了 5 / 5 题"), std::string::npos);
    // q3 and q4 are left out: of the three answers given, q1 B and q5 D are right and q2 A is
    // wrong, giving 2 / 5.
    const Reply partly = Get(s_site + "/search/gwy/examonline/?q1=B&q2=A&q5=D&submit=1");
    EXPECT_NE(partly.body.find("你答对了 2 / 5 题"), std::string::npos);
    EXPECT_NE(partly.body.find("回答错误：你的答案 A，正确答案 B. 20%"), std::string::npos);
    EXPECT_NE(partly.body.find("未作答，正确答案 B. 大体上还能使人满意"), std::string::npos);
    EXPECT_NE(partly.body.find("回答正确：你的答案 D，正确答案 D. 数量关系"), std::string::npos);
    // Each explanation links to its article, which exists.
    for (const auto& title : LinkedTitles(partly.body)) {
        EXPECT_EQ(title, "阅读原文");
    }
    const Reply source = Get(s_site + "/gwy/news.asp?NewsID=ZX20260905010");
    EXPECT_EQ(source.status, 200);
}

TEST_F(SiteTest, ForumIsAReadOnlySampleWithTopics) {
    const Reply forum = Get(s_site + "/");
    // No form posts to /topic, so nothing can be written on the forum.
    EXPECT_EQ(forum.body.find("<form action=\"/topic"), std::string::npos);
    for (int id = 1; id <= 3; ++id) {
        const Reply topic = Get(s_site + "/topic.asp?ID=" + std::to_string(id));
        EXPECT_EQ(topic.status, 200) << id;
        EXPECT_NE(topic.body.find("楼主"), std::string::npos);
    }
    // Only topics 1 to 3 exist; 4 and 0 give 404.
    EXPECT_EQ(Get(s_site + "/topic.asp?ID=4").status, 404);
    EXPECT_EQ(Get(s_site + "/topic.asp?ID=0").status, 404);
}

TEST(SiteServerProcess, TheSitePortDefaultsToTheOneAfterTheRemoteCallsPort) {
    const zel_test::CTempFolder temp("zel-site-port");
    const fs::path dir = temp.Root();
    ASSERT_EQ(RunCommand({ZEL_SOURCE_DIR "/server/sample/make-server-root.sh",
                          (dir / "root").string(), "--bin", BuildBin()}),
              0);
    const int port = FreePortPair();
    ASSERT_GT(port, 0);
    {
        CSiteProcess server({"--root", (dir / "root").string(), "--port", std::to_string(port)});
        // The first line names the given port, and the second the site on the port after it.
        EXPECT_EQ(PortOf(server.Line()), port);
        const std::string site = server.Line();
        EXPECT_EQ(PortOf(site), port + 1) << site;
        EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(port + 1) + "/gwy/").status, 200);

        // The site's port taken: a clear refusal, not a half-started server.
        CSiteProcess second({"--root", (dir / "root").string(), "--port", "0", "--site-port",
                             std::to_string(port + 1)});
        // The second server is asked for the site port the first holds: its one line names that
        // port, and it exits on its own with status 1.
        const std::string said = second.Line();
        EXPECT_NE(said.find("cannot listen on 127.0.0.1:" + std::to_string(port + 1) +
                            " for the web site"),
                  std::string::npos)
            << said;
        EXPECT_EQ(second.Wait(), 1);
        EXPECT_EQ(server.Terminate(), 0);
    }
    // --no-site: the remote calls alone.
    CSiteProcess bare({"--root", (dir / "root").string(), "--port", "0", "--no-site"});
    EXPECT_EQ(bare.Line().rfind("listening on", 0), 0u);
    EXPECT_EQ(bare.Terminate(), 0);
}

// The site's port has the guards of the remote calls' port: a request head
// that comes too slowly is dropped however steadily its bytes arrive, and
// one peer cannot hold every worker.
TEST(SiteServerGuards, ASlowRequestHeadIsDroppedAndOnePeerIsLimited) {
    using namespace std::chrono_literals;
    CSiteServerOptions options;
    options.head_timeout = 300ms;
    options.max_connections_per_peer = 2;
    CSiteServer server("/nonexistent/content.db", options);
    // Bind with port 0 returns the chosen port; Run blocks, so it serves on its own thread until
    // Stop.
    const int port = server.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.Run(); });

    CRawConnection slow("127.0.0.2", port);
    CRawConnection second("127.0.0.2", port);
    second.Send("G");
    // Both taken up by workers before the next one arrives.
    std::this_thread::sleep_for(200ms);
    // The peer's third connection is refused at once.
    CRawConnection third("127.0.0.2", port);
    // With at most two connections per peer, the third is answered 503 while the first two are
    // held.
    EXPECT_EQ(StatusOf(third.Receive()), "503");
    // A byte every 100 ms, never ending the head: far past the deadline
    // within the 40 rounds.
    const std::string head = "GET /gwy/ HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    // 40 rounds of 100 ms span about 4 s against a 300 ms head timeout; the loop ends early once
    // the server closes, and i % head.size() walks through the head text a byte at a time.
    for (size_t i = 0; i < 40 && !slow.Closed(); ++i) {
        slow.Send(head.substr(i % head.size(), 1));
        slow.Receive(100ms);
    }
    EXPECT_TRUE(slow.Closed());
    // second sent only "G" and must be closed by the same head timeout.
    second.Receive(1000ms);
    EXPECT_TRUE(second.Closed());
    // Its connections are counted off: the peer is served again.
    CRawConnection again("127.0.0.2", port);
    again.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(again.Receive()), "200");

    // Stop comes before join, since Run returns only after it.
    server.Stop();
    serving.join();
}

TEST(SiteText, QueryPartsArePercentDecodedAndGbkReadStrictly) {
    // + becomes a space, while malformed escapes such as %zz and a trailing %4 are kept as they
    // are.
    EXPECT_EQ(PercentDecode("a+b%20c%zz%4"), "a b c%zz%4");
    EXPECT_EQ(PercentDecode("%B9%AB"), "\xB9\xAB");
    // A key without = maps to an empty value, the first of two Keywords is kept, and %26 decodes
    // to & inside a value.
    const auto params = ParseQuery("Keywords=%CE%CA&x&Keywords=second&=v&&ID=1%262");
    EXPECT_EQ(params.at("Keywords"), "\xCE\xCA");
    EXPECT_EQ(params.at("x"), "");
    EXPECT_EQ(params.at("ID"), "1&2");
    EXPECT_EQ(GbkToUtf8("\xCE\xCA\xCC\xE2"), std::optional<std::string>("问题"));
    // Empty input is valid and gives an empty string, not nullopt.
    EXPECT_EQ(GbkToUtf8(""), std::optional<std::string>(""));
    // A lead byte without its trail byte, and a byte GBK never uses.
    EXPECT_EQ(GbkToUtf8("\xCE"), std::nullopt);
    EXPECT_EQ(GbkToUtf8("\xFF"), std::nullopt);
    EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(SitePages, AMaterialDatabaseThatCannotBeReadGivesAPageThatSaysSo) {
    // A path with no database behind it: pages that need material answer 503.
    const CSitePages pages(CSiteContent("/nonexistent/content.db"));
    const CSitePage page = pages.Handle("/gwy/", "");
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("资料暂时无法读取"), std::string::npos);
    // Pages that need no material still serve.
    EXPECT_EQ(pages.Handle("/", "").status, 200);
    // /gwy without its slash is redirected with 301 to /gwy/, material or not.
    EXPECT_EQ(pages.Handle("/gwy", "").status, 301);
    EXPECT_EQ(pages.Handle("/gwy", "").location, "/gwy/");
}

}  // namespace
