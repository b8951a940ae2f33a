// The library under abuse, on 127.0.0.1: a server that sends more than it
// should or points elsewhere, and clients that send too slowly, too much or
// too often. Every loop here ends by itself.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/support/RawConnection.h"
#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/QelFileTransmitter.h"

namespace fs = std::filesystem;

namespace {

using namespace wirely_test;
using namespace std::chrono_literals;
using zel_test::CRawConnection;
using zel_test::StatusOf;

using zel_test::CTempFolder;

// Whatever is left in a folder: the target or a part file must not be.
size_t Entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// ---------------------------------------------------------------- client side

// A file server that breaks the rules in the way a case asks.
enum class Hostile { Endless, Unannounced, AnnouncedTooLarge, Honest, Redirect };

class CHostileFileServer {
public:
    explicit CHostileFileServer(Hostile mode, size_t size = 0) {
        m_raw.AcceptLogins();
        m_raw.Http().Get(std::string(wirely::kFilePathPrefix) + R"((\d+))",
                         [this, mode, size](const httplib::Request&, httplib::Response& res) {
                             Serve(mode, size, res);
                         });
        m_raw.Http().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++m_elsewhere;
            res.set_content("followed", "application/octet-stream");
        });
        m_raw.Start();
    }
    std::string Url() const { return m_raw.Url(); }
    uint64_t Sent() const { return m_sent.load(); }
    int Elsewhere() const { return m_elsewhere.load(); }

private:
    void Serve(Hostile mode, size_t size, httplib::Response& res) {
        switch (mode) {
            case Hostile::Endless:
                // No length, and bytes without end (a bound of 256 MiB keeps
                // the test finite should the client never stop).
                res.set_chunked_content_provider("application/octet-stream",
                                                 [this](size_t, httplib::DataSink& sink) {
                                                     static const std::string block(64 * 1024, 'e');
                                                     if (m_sent.load() > (256u << 20)) {
                                                         sink.done();
                                                         return true;
                                                     }
                                                     m_sent += block.size();
                                                     return sink.write(block.data(), block.size());
                                                 });
                break;
            case Hostile::Unannounced:
                // No length: `size` bytes in chunks, then a proper end, so
                // the client cannot tell a file cut short from a whole one.
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [this, size](size_t offset, httplib::DataSink& sink) {
                        static const std::string block(64 * 1024, 'u');
                        if (offset >= size) {
                            sink.done();
                            return true;
                        }
                        const size_t n = std::min(size - offset, block.size());
                        m_sent += n;
                        return sink.write(block.data(), n);
                    });
                break;
            case Hostile::AnnouncedTooLarge:
            case Hostile::Honest:
                res.set_content_provider(
                    size, "application/octet-stream",
                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                        static const std::string block(64 * 1024, 'a');
                        size_t n = std::min(length, block.size());
                        m_sent += n;
                        (void)offset;
                        return sink.write(block.data(), n);
                    });
                break;
            case Hostile::Redirect:
                res.status = 302;
                res.set_header("Location", Url() + "/elsewhere");
                break;
        }
    }

    CRawServer m_raw;
    std::atomic<uint64_t> m_sent{0};
    std::atomic<int> m_elsewhere{0};
};

TEST(DownloadBounds, RuleBreakingDownloadsFailAndLeaveNothing) {
    struct Case {
        const char* what;
        Hostile mode;
        size_t size;
        uint64_t max_bytes;
        uint64_t reserve;
        int result;
    } cases[] = {
        {"endless body stops at the size limit", Hostile::Endless, 0, 4u << 20, 0, 0},
        {"chunked file without a length", Hostile::Unannounced, 1u << 20, 4ull << 30, 0, 0},
        {"empty chunked file without a length", Hostile::Unannounced, 0, 4ull << 30, 0, 0},
        {"announced size one past the limit", Hostile::AnnouncedTooLarge, (1u << 20) + 1, 1u << 20,
         0, 0},
        {"announced size exactly at the limit", Hostile::Honest, 1u << 20, 1u << 20, 0, 1},
        {"file would eat into the free-space reserve", Hostile::Honest, 1u << 20, 4ull << 30,
         UINT64_MAX / 2, 0},
        {"a redirect is not followed", Hostile::Redirect, 0, 4ull << 30, 0, 0},
    };
    for (const auto& c : cases) {
        CTempFolder dir{"wirely-abuse"};
        CHostileFileServer server(c.mode, c.size);
        CQelNetOptions options = QuickOptions();
        options.max_download_bytes = c.max_bytes;
        options.free_space_reserve = c.reserve;
        CQelNetClient client(nullptr, nullptr, options);
        std::string error;
        ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1) << c.what;
        CQelFileTransmitter transmitter(*client.GetSessionHandle());
        const fs::path target = dir.Root() / "package.db";
        EXPECT_EQ(transmitter.DownloadFile(1, "package.db", target.string()), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(Entries(dir.Root()), 0u) << c.what << ": a file was left behind";
        } else {
            EXPECT_EQ(fs::file_size(target), c.size) << c.what;
            EXPECT_EQ(Entries(dir.Root()), 1u) << c.what;
        }
        // Never much more than the limit crossed the wire before the client
        // let go (the server's buffers hold a little more).
        EXPECT_LT(server.Sent(), c.max_bytes + (16u << 20)) << c.what;
        EXPECT_EQ(server.Elsewhere(), 0) << c.what;
    }
}

TEST(Redirects, ACommandAnsweredWithARedirectFailsWithoutFollowingIt) {
    std::atomic<int> followed{0};
    for (int status : {301, 302, 303, 307, 308}) {
        CRawServer raw;
        raw.AcceptLogins();
        raw.Http().Post(std::string(wirely::kCallPath),
                        [&](const httplib::Request&, httplib::Response& res) {
                            res.status = status;
                            res.set_header("Location", raw.Url() + "/elsewhere");
                        });
        auto elsewhere = [&](const httplib::Request&, httplib::Response& res) {
            ++followed;
            res.set_content(wirely::EncodeCallReply(wirely::CCallReply{}),
                            std::string(wirely::kContentType).c_str());
        };
        raw.Http().Post("/elsewhere", elsewhere);
        raw.Http().Get("/elsewhere", elsewhere);
        raw.Start();
        CQelNetClient client(nullptr, nullptr, QuickOptions());
        std::string error;
        ASSERT_EQ(client.Login(raw.Url(), 0, CUserInfo{}, error), 1);
        auto session = client.GetSessionHandle();
        CEvent event;
        int result = -1;
        CQelCommand reply;
        session->AddQelCommand(CQelCommand(0, "S", "M", CQelArchive(1), 1, 0, 0), &event, &result,
                               &reply);
        event.Wait();
        EXPECT_EQ(result, 0) << status;
    }
    EXPECT_EQ(followed.load(), 0);
}

// ---------------------------------------------------------------- server side

std::string LoginBody() {
    return wirely::EncodeLoginRequest(wirely::CLoginRequest{"desk"});
}

CQelServerOptions SmallLimits() {
    CQelServerOptions options;
    options.threads = 16;
    options.max_connections_per_peer = 4;
    options.head_timeout = 600ms;
    options.body_timeout = 600ms;
    return options;
}

TEST(ServerGuards, SlowSendersAreDroppedAndOnePeerCannotTakeEveryWorker) {
    CTestServer server(SmallLimits());
    server.Start();
    // A peer that sends its head a byte at a time, slower than the deadline.
    std::vector<std::unique_ptr<CRawConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<CRawConnection>("127.0.0.2", server.Port()));
        slow.back()->Send("P");
    }
    std::this_thread::sleep_for(100ms);
    // The fifth connection of that peer is refused at once.
    CRawConnection fifth("127.0.0.2", server.Port());
    fifth.Send("POST");
    EXPECT_EQ(StatusOf(fifth.Receive()), "503");
    // Another peer is served meanwhile.
    CQelNetClient honest(nullptr, nullptr, QuickOptions());
    std::string error;
    EXPECT_EQ(honest.Login(server.Url(), 0, CUserInfo{}, error), 1) << error;

    // A head still unfinished at the deadline ends the connection, however
    // steadily its bytes come.
    const std::string head = "POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    for (size_t i = 1; i < 12 && !slow[0]->Closed(); ++i) {
        for (auto& c : slow) {
            c->Send(head.substr(i % head.size(), 1));
        }
        slow[0]->Receive(100ms);
    }
    for (auto& c : slow) {
        c->Receive(1000ms);
        EXPECT_TRUE(c->Closed());
    }
    // Its connections are counted off: the peer is served again.
    CRawConnection again("127.0.0.2", server.Port());
    const std::string body = LoginBody();
    again.Send("POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(StatusOf(again.Receive(500ms)), "200");

    // A body that stops coming is dropped at its own deadline.
    CRawConnection stalled("127.0.0.3", server.Port());
    stalled.Send("POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
    stalled.Receive(3000ms);
    EXPECT_TRUE(stalled.Closed());
}

TEST(ServerGuards, BodiesAreRefusedFromTheirHeadersBeforeBeingRead) {
    CQelServerOptions options = SmallLimits();
    // Each refused connection lingers a moment: room for all of them.
    options.max_connections_per_peer = 64;
    options.max_login_body = 100;
    options.max_call_body = 1000;
    CTestServer server(options);
    server.Start();
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    } cases[] = {
        {"log-in one byte past its limit", "POST /qel/v1/login HTTP/1.1\r\nContent-Length: 101\r\n",
         "413"},
        {"call one byte past its limit", "POST /qel/v1/call HTTP/1.1\r\nContent-Length: 1001\r\n",
         "413"},
        {"log-out past the log-in limit",
         "POST /qel/v1/logout HTTP/1.1\r\nContent-Length: 16777216\r\n", "413"},
        {"a length beyond any number",
         "POST /qel/v1/call HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n", "400"},
        {"chunked body", "POST /qel/v1/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "411"},
        {"no length", "POST /qel/v1/login HTTP/1.1\r\n", "411"},
        {"compressed body",
         "POST /qel/v1/call HTTP/1.1\r\nContent-Length: 10\r\nContent-Encoding: gzip\r\n", "415"},
    };
    for (const auto& c : cases) {
        CRawConnection conn("127.0.0.1", server.Port());
        // Only the head is sent: the answer comes without waiting for a body.
        conn.Send(c.head + "Host: x\r\n\r\n");
        const std::string reply = conn.Receive(1500ms);
        EXPECT_EQ(StatusOf(reply), c.status) << c.what << ": " << reply.substr(0, 40);
    }
    // At the limit the body is read: a log-in body of exactly 100 bytes
    // is parsed (and found malformed), not refused for its size.
    CRawConnection at_limit("127.0.0.1", server.Port());
    at_limit.Send("POST /qel/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" +
                  std::string(100, 'x'));
    EXPECT_EQ(StatusOf(at_limit.Receive(1500ms)), "400");
    // A head without end is cut off too.
    CRawConnection long_head("127.0.0.1", server.Port());
    std::string filler = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 2000 && long_head.Send(filler); ++i) {
        filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
    }
    long_head.Receive(1500ms);
    EXPECT_TRUE(long_head.Closed());
}

}  // namespace
