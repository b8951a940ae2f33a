// The guarded server's connection loop on 127.0.0.1, with real sockets from
// many loopback addresses: connections that send slowly or wait between
// requests hold no worker, requests sent back to back on one connection are
// answered in order, the loop answers "Expect: 100-continue" only for a
// body it takes, and the limits of a peer and of the whole server hold.
// Every wait here ends by itself; the test's own time limit catches a hang.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/HttpReplay.h"
#include "tests/support/RawConnection.h"
#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/GuardedHttpServer.h"
#include "wirely/HttpHead.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

using namespace wirely_test;
using namespace std::chrono_literals;
using zel_test::CBytesStream;
using zel_test::CJudgedHttp;
using zel_test::CRawConnection;
using zel_test::SplitReplies;
using zel_test::StatusOf;

// A guarded server with a page and an echo of what is posted (1 KiB at
// most), on its own thread.
class CPageServer {
public:
    CPageServer(CGuardedHttpOptions options, size_t threads) : m_server(std::move(options)) {
        auto& http = m_server.Http();
        // httplib takes ownership of the queue it is given.
        http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        http.set_keep_alive_timeout(60);
        http.set_keep_alive_max_count(1000);
        http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("page", "text/plain");
        });
        http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "text/plain");
        });
        m_port = m_server.Bind("127.0.0.1", 0);
        if (m_port <= 0) {
            throw std::runtime_error("cannot bind a test server");
        }
        m_thread = std::thread([this] { m_server.Run(); });
    }
    ~CPageServer() { Stop(); }
    void Stop() {
        m_server.Stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int Port() const { return m_port; }
    size_t Connections() const { return m_server.GetConnectionCount(); }
    // Waits until the server counts this many connections open.
    void AwaitConnections(size_t count) const {
        while (Connections() != count) {
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    CGuardedHttpServer m_server;
    std::thread m_thread;
    int m_port = -1;
};

CGuardedHttpOptions PageLimits() {
    CGuardedHttpOptions options;
    options.max_body = [](std::string_view path) { return path == "/echo" ? 1024 : 0; };
    return options;
}

const std::string kGetPage = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";

std::string Echo(const std::string& body) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(RequestHead, TheLoopFramesRequestsAsTheHttpLayerReadsThem) {
    const auto max_body = [](std::string_view path) -> size_t { return path == "/echo" ? 10 : 0; };
    struct Case {
        const char* what;
        std::string head;
        int refusal;
        size_t length;
    } cases[] = {
        {"no body", "GET /page HTTP/1.1\r\nHost: x\r\n\r\n", 0, 0},
        {"a GET's length is not its body", "GET /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 0, 0},
        {"a body", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 0, 5},
        {"at the limit", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 0, 10},
        {"one past the limit", "POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413, 0},
        {"the limit of another path", "POST /page HTTP/1.1\r\nContent-Length: 1\r\n\r\n", 413, 0},
        {"a path written in escapes", "POST /%65cho HTTP/1.1\r\nContent-Length: 7\r\n\r\n", 0, 7},
        {"a length written in escapes", "POST /echo HTTP/1.1\r\nContent-Length: %36\r\n\r\n", 0, 6},
        {"a name in other case, blanks around the value",
         "DELETE /echo HTTP/1.1\r\ncontent-LENGTH: \t 4 \t\r\n\r\n", 0, 4},
        {"the first of two lengths",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", 0, 3},
        {"a line without CR is passed over",
         "POST /echo HTTP/1.1\r\nContent-Length: 9\nContent-Length: 2\r\n\r\n", 0, 2},
        {"a blank before the colon names another header",
         "POST /echo HTTP/1.1\r\nContent-Length : 2\r\n\r\n", 411, 0},
        {"an empty length is none", "POST /echo HTTP/1.1\r\nContent-Length:\r\n\r\n", 411, 0},
        {"chunked",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 411, 0},
        {"compressed", "POST /echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Encoding: gzip\r\n\r\n",
         415, 0},
        {"identity",
         "POST /echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Encoding: identity\r\n\r\n", 0, 2},
        {"a signed length", "POST /echo HTTP/1.1\r\nContent-Length: +2\r\n\r\n", 400, 0},
        {"a length beyond any number",
         "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400, 0},
        {"HTTP/1.0", "POST /echo HTTP/1.0\r\nContent-Length: 1\r\n\r\n", 0, 1},
        {"a fragment is no part of the path", "POST /echo#x HTTP/1.1\r\nContent-Length: 4\r\n\r\n",
         0, 4},
        {"a value ends at a NUL",
         std::string("POST /echo HTTP/1.1\r\nContent-Length: 3") + '\0' + "7\r\n\r\n", 0, 3},
        {"an escaped NUL leaves an empty length",
         "POST /echo HTTP/1.1\r\nContent-Length: %00\r\n\r\n", 400, 0},
    };
    for (const auto& c : cases) {
        const size_t end = wirely::FindHeadEnd(c.head);
        ASSERT_EQ(end, c.head.size()) << c.what;
        wirely::CRequestHead head;
        ASSERT_TRUE(wirely::ParseRequestHead(c.head, head)) << c.what;
        const wirely::CBodyVerdict verdict =
            wirely::JudgeBody(head.method, max_body(head.path),
                              [&head](std::string_view name) { return head.Header(name); });
        EXPECT_EQ(verdict.refusal, c.refusal) << c.what;
        EXPECT_EQ(verdict.length, c.length) << c.what;
        // httplib reads the same request to the same byte, and the next
        // one is left where it starts.
        CJudgedHttp http(max_body);
        CBytesStream stream(c.head + std::string(verdict.length, 'b') + kGetPage);
        http.Process(stream);
        EXPECT_EQ(stream.Taken(), end + verdict.length) << c.what;
        if (c.refusal != 0) {
            EXPECT_EQ(StatusOf(stream.Out()), std::to_string(c.refusal)) << c.what;
        }
    }
    // The head's end is found across the pieces it arrives in.
    const std::string head = "GET / HTTP/1.1\r\nA: b\r\n\r\nrest";
    const size_t whole = head.find("rest");
    size_t from = 0;
    for (size_t have = 1; have <= head.size(); ++have) {
        const size_t end = wirely::FindHeadEnd(std::string_view(head).substr(0, have), from);
        EXPECT_EQ(end, have < whole ? std::string::npos : whole) << have;
        if (end == std::string::npos) {
            from = have < 2 ? 0 : have - 2;  // as the loop goes on searching
        }
    }
}

TEST(ServerLoop, IdleKeptAliveConnectionsHoldNoWorker) {
    CPageServer server(PageLimits(), 2);
    // 50 connections each get their page and stay open, waiting.
    std::vector<std::unique_ptr<CRawConnection>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<CRawConnection>("127.0.2.1", server.Port()));
        idle.back()->Send(kGetPage);
        ASSERT_EQ(StatusOf(idle.back()->ReceiveReplies(1)), "200") << i;
    }
    // With two workers, another client is answered at once, and so is each
    // waiting connection's next request.
    CRawConnection fresh("127.0.2.2", server.Port());
    fresh.Send(kGetPage);
    EXPECT_EQ(StatusOf(fresh.ReceiveReplies(1)), "200");
    EXPECT_EQ(server.Connections(), 51u);
    for (auto& conn : idle) {
        conn->Send(kGetPage);
        EXPECT_EQ(StatusOf(conn->ReceiveReplies(1)), "200");
        EXPECT_FALSE(conn->Closed());
    }
}

TEST(ServerLoop, RequestsBackToBackOnOneConnectionAreAnsweredInOrder) {
    CPageServer server(PageLimits(), 2);
    // A body that reads like a request must stay a body.
    const std::string pipelined = kGetPage + Echo("first") +
                                  Echo("GET /page HTTP/1.1\r\nHost: x\r\n\r\n") + Echo("") +
                                  kGetPage;
    for (size_t piece : {pipelined.size(), size_t{7}, size_t{1}}) {
        CRawConnection conn("127.0.2.3", server.Port());
        for (size_t at = 0; at < pipelined.size(); at += piece) {
            ASSERT_TRUE(conn.Send(pipelined.substr(at, piece)));
        }
        const auto replies = SplitReplies(conn.ReceiveReplies(5));
        ASSERT_EQ(replies.size(), 5u) << "in pieces of " << piece;
        const std::vector<std::string> bodies = {
            "page", "first", "GET /page HTTP/1.1\r\nHost: x\r\n\r\n", "", "page"};
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].status, "200") << i;
            EXPECT_EQ(replies[i].body, bodies[i]) << i;
        }
    }
    // A request the server cannot read is answered, and its connection
    // ends: what follows it is not taken for a request.
    CRawConnection bad("127.0.2.3", server.Port());
    bad.Send("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n" + kGetPage);
    const auto replies = SplitReplies(bad.ReceiveReplies(2));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, "400");
    EXPECT_TRUE(bad.Closed());
}

TEST(ServerLoop, AHeadIsTakenUpTo64KiB) {
    CPageServer server(PageLimits(), 2);
    // A GET of exactly `size` bytes, its header lines within httplib's 8 KiB.
    const auto head_of = [](size_t size) {
        std::string head = "GET /page HTTP/1.1\r\n";
        while (head.size() + 2 < size) {
            const size_t room = size - 2 - head.size();
            const size_t value = std::min<size_t>(room < 20 ? 0 : room - 7, 4000);
            head += room < 20 ? std::string(room - 2, 'p') + "\r\n"
                              : "X-F: " + std::string(value, 'f') + "\r\n";
        }
        return head + "\r\n";
    };
    for (const auto& [size, taken] : {std::pair{size_t{65536}, true}, {size_t{65537}, false}}) {
        const std::string head = head_of(size);
        ASSERT_EQ(head.size(), size);
        CRawConnection conn("127.0.2.5", server.Port());
        conn.Send(head);
        const std::string reply = conn.ReceiveReplies(1);
        EXPECT_EQ(StatusOf(reply), taken ? "200" : "") << size;
        EXPECT_EQ(conn.Closed(), !taken) << size;
    }
}

TEST(ServerLoop, ContinueIsSentOnlyForABodyTheServerTakes) {
    CPageServer server(PageLimits(), 2);
    struct Case {
        const char* what;
        size_t length;
        const char* first;  // the first answer, before any body is sent
    } cases[] = {
        {"a body at the limit is asked for", 1024, "100"},
        {"a body one past the limit is refused at once", 1025, "413"},
    };
    for (const auto& c : cases) {
        CRawConnection conn("127.0.2.4", server.Port());
        conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(c.length) + "\r\n\r\n");
        const std::string first = conn.ReceiveReplies(1);
        ASSERT_EQ(StatusOf(first), c.first) << c.what;
        if (std::string(c.first) == "100") {
            const std::string body(c.length, 'b');
            conn.Send(body);
            const auto replies = SplitReplies(conn.ReceiveReplies(1));
            ASSERT_EQ(replies.size(), 1u) << c.what;
            EXPECT_EQ(replies[0].status, "200") << c.what;  // and no second 100
            EXPECT_EQ(replies[0].body, body) << c.what;
        }
    }
}

TEST(ServerLoop, ConnectionsInAllAreLimited) {
    CGuardedHttpOptions options = PageLimits();
    options.max_connections = 3;
    CPageServer server(options, 2);
    // At the limit, each connection (of a peer of its own) is served.
    std::vector<std::unique_ptr<CRawConnection>> open;
    for (const char* from : {"127.0.3.1", "127.0.3.2", "127.0.3.3"}) {
        open.push_back(std::make_unique<CRawConnection>(from, server.Port()));
        open.back()->Send(kGetPage);
        EXPECT_EQ(StatusOf(open.back()->ReceiveReplies(1)), "200") << from;
    }
    // One past it is refused, whoever asks.
    CRawConnection past("127.0.3.4", server.Port());
    past.Send(kGetPage);
    EXPECT_EQ(StatusOf(past.ReceiveReplies(1)), "503");
    // Once a connection has ended there is room again.
    open.pop_back();
    server.AwaitConnections(2);
    CRawConnection again("127.0.3.4", server.Port());
    again.Send(kGetPage);
    EXPECT_EQ(StatusOf(again.ReceiveReplies(1)), "200");
}

// Connections that each send a head a byte a second until stopped.
class CDrip {
public:
    void Open(const char* from, int port, std::string head) {
        m_connections.push_back(std::make_unique<CRawConnection>(from, port));
        m_heads.push_back(std::move(head));
        m_connections.back()->Send(m_heads.back().substr(0, 1));
    }
    void Start() {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            for (size_t at = 1; !m_cv.wait_for(lock, 1s, [this] { return m_stop; }); ++at) {
                for (size_t i = 0; i < m_connections.size(); ++i) {
                    m_connections[i]->Send(m_heads[i].substr(at % m_heads[i].size(), 1));
                }
            }
        });
    }
    ~CDrip() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::vector<std::unique_ptr<CRawConnection>> m_connections;
    std::vector<std::string> m_heads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// An honest client's whole exchange over bare requests from a chosen
// address: log-in, a call that offers a file, the file's download.
void HonestExchangeFrom(const char* from, int port, const std::string& content) {
    CRawConnection conn(from, port);
    const std::string login = wirely::EncodeLoginRequest(wirely::CLoginRequest{"honest"});
    conn.Send("POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
              std::to_string(login.size()) + "\r\n\r\n" + login);
    auto replies = SplitReplies(conn.ReceiveReplies(1));
    ASSERT_EQ(replies.size(), 1u) << from;
    const wirely::CLoginReply logged_in = wirely::ParseLoginReply(replies[0].body);
    ASSERT_TRUE(logged_in.ok) << from << ": " << logged_in.token_or_error;
    const std::string session =
        std::string(wirely::kSessionHeader) + ": " + logged_in.token_or_error + "\r\n";

    const std::string call =
        wirely::EncodeCallRequest(CQelCommand(1, "S", "Offer_Callee", CQelArchive(1), 1, 0, 0));
    conn.Send("POST /qel/v1/call HTTP/1.1\r\nHost: x\r\n" + session +
              "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call);
    replies = SplitReplies(conn.ReceiveReplies(1));
    ASSERT_EQ(replies.size(), 1u) << from;
    ASSERT_EQ(replies[0].status, "200") << from;
    wirely::CCallReply offered = wirely::ParseCallReply(replies[0].body);
    DWORD value = 0;
    offered.args >> &value;

    conn.Send("GET " + std::string(wirely::kFilePathPrefix) + std::to_string(value) +
              "?name=served.bin HTTP/1.1\r\nHost: x\r\n" + session + "\r\n");
    replies = SplitReplies(conn.ReceiveReplies(1));
    ASSERT_EQ(replies.size(), 1u) << from;
    EXPECT_EQ(replies[0].status, "200") << from;
    EXPECT_EQ(replies[0].body, content) << from;
}

TEST(SlowSenders, SlowHeadsLogInFloodsAndEndlessSessionsLeaveHonestClientsServed) {
    zel_test::CTempFolder dir{"wirely-loop"};
    const std::string content(200 * 1024, 'f');
    std::ofstream(dir.Root() / "served.bin", std::ios::binary) << content;

    CQelServerOptions options;
    options.threads = 8;
    // Long enough that every slow head is still arriving when the honest
    // clients are done, so that they meet all of them.
    options.head_timeout = 120s;
    CTestServer server(options);
    server.Server().AddMethod("S", "Offer_Callee", [&dir](CQelCall& call) {
        DWORD value = call.offer_file("served.bin");
        call.out_args << &value;
    });
    server.Server().SetFileResolver([&dir](const std::string& name) {
        return name == "served.bin" ? dir.Root() / name : fs::path();
    });
    server.Start();
    // The web site's port, with the site's limits and eight workers.
    CGuardedHttpOptions site_limits;
    site_limits.max_connections_per_peer = 16;
    site_limits.head_timeout = 120s;
    CPageServer site(site_limits, 8);

    CDrip drip;
    const std::string head =
        "POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100000, 'a');
    for (int a = 0; a < 20; ++a) {
        const std::string from = "127.0.4." + std::to_string(a + 1);
        for (int i = 0; i < 30; ++i) {
            drip.Open(from.c_str(), server.Port(), head);
        }
    }
    for (int i = 0; i < 8; ++i) {
        drip.Open("127.0.4.21", site.Port(), "GET /page HTTP/1.1\r\nX-Slow: " + head);
    }
    drip.Start();
    // Every slow connection is held open.
    while (server.Server().GetConnectionCount() < 600 || site.Connections() < 8) {
        std::this_thread::sleep_for(10ms);
    }

    // While they hang on: a flood of log-ins from 100 addresses, each with
    // its call and download, and 64 sessions of one slow attacker's address
    // that make theirs and never log out.
    for (int a = 1; a <= 100; ++a) {
        const std::string from = "127.0.6." + std::to_string(a);
        HonestExchangeFrom(from.c_str(), server.Port(), content);
    }
    for (int i = 0; i < 64; ++i) {
        HonestExchangeFrom("127.0.4.1", server.Port(), content);
    }

    // From a fresh address, through the client library.
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1) << error;
    auto session = client.GetSessionHandle();
    CCallOutcome offered = Send(*session, "Offer_Callee");
    ASSERT_EQ(offered.result, 1);
    DWORD value = 0;
    offered.reply.GetArgArchive() >> &value;
    CQelFileTransmitter transmitter(*session);
    const fs::path target = dir.Root() / "got.bin";
    ASSERT_EQ(transmitter.DownloadFile(value, "served.bin", target.string()), 1);
    std::ifstream got(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), content);

    // From the address that holds 30 of the slow connections and flooded
    // the server with sessions.
    HonestExchangeFrom("127.0.4.1", server.Port(), content);
    // The site's page, from a fresh address and from the attacking one.
    for (const char* from : {"127.0.0.1", "127.0.4.21"}) {
        CRawConnection page(from, site.Port());
        page.Send(kGetPage);
        EXPECT_EQ(StatusOf(page.ReceiveReplies(1)), "200") << from;
    }
    // The slow connections were all there throughout.
    EXPECT_GE(server.Server().GetConnectionCount(), 600u);
    EXPECT_GE(site.Connections(), 8u);

    // Stopping closes them all.
    server.Stop();
    site.Stop();
    server.Destroy();
    EXPECT_EQ(site.Connections(), 0u);
}

}  // namespace
