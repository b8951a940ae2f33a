// The network client against real servers on 127.0.0.1: sessions, commands,
// and every way a command can fail. Each command must complete exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"
#include "wirely/QelFileTransmitter.h"

namespace {

using namespace wirely_test;
using namespace std::chrono_literals;

// The number of hex digits wirely/PROTOCOL.md gives a session token.
size_t DocumentedTokenDigits() {
    // Reads the protocol document from the source tree at run time. A missing file or a missing
    // lead phrase gives 0, which makes the token-length check fail.
    std::ifstream in(ZEL_SOURCE_DIR "/wirely/PROTOCOL.md");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view kLead = "The token (";
    const size_t at = text.find(kLead);
    // stoul reads the digits that follow the lead; a text such as "The token (32 hex digits" would
    // give 32.
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + kLead.size()));
}

// Members are destroyed in reverse order, so the client declared after the server goes away first;
// SetUp registers the test methods before Start, and each test gets a fresh server.
class ClientServer : public ::testing::Test {
protected:
    void SetUp() override {
        AddTestMethods(server.Server());
        server.Start();
    }
    CTestServer server;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
};

TEST_F(ClientServer, LoginHoldsOneSessionAndLogoutEndsIt) {
    std::string error;
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_FALSE(client.GetSessionHandle());
    std::vector<std::string> hosts;
    // Records the host name of every log-in the server accepts; it is set before the first log-in
    // so that one is captured.
    server.Server().SetLoginObserver([&](const std::string& host) { hosts.push_back(host); });
    ASSERT_EQ(client.Login("127.0.0.1", server.Port(), CUserInfo{"desk-1"}, error), 1);
    EXPECT_TRUE(client.IsLoggedIn());
    EXPECT_EQ(hosts, std::vector<std::string>{"desk-1"});

    auto handle = client.GetSessionHandle();
    ASSERT_TRUE(handle);
    // The token is what the protocol document says it is.
    EXPECT_EQ(handle->GetToken().size(), DocumentedTokenDigits());
    EXPECT_EQ(handle->GetToken().find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second log-in while logged in keeps the session.
    const std::string token = handle->GetToken();
    // hosts stays at one entry, so the repeated log-in did not reach the server, and the token is
    // unchanged.
    ASSERT_EQ(client.Login("127.0.0.1", server.Port(), CUserInfo{"desk-1"}, error), 1);
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(client.GetSessionHandle()->GetToken(), token);

    // The handle taken before Logout still points at a session object; the command sent through it
    // must complete with result 0 rather than hang.
    client.Logout();
    EXPECT_FALSE(client.IsLoggedIn());
    // The handle still reaches the session object, but it no longer works.
    CQelArchive args(1);
    args << 21;
    EXPECT_EQ(Send(*handle, "Double_Callee", args).result, 0);
}

TEST_F(ClientServer, CommandRoundTripFillsTheReplyAndIdsDiffer) {
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    auto session = client.GetSessionHandle();
    // Two calls in a row must give different ids.
    EXPECT_NE(session->GetNextCmdId(), session->GetNextCmdId());
    CQelArchive args(1);
    args << 21;
    CCallOutcome out = Send(*session, "Double_Callee", args);
    ASSERT_EQ(out.result, 1);
    int doubled = 0;
    int result = 0;
    // The reply carries the doubled value (21 becomes 42) in its argument archive and 1 in its
    // result archive.
    out.reply.GetArgArchive() >> doubled;
    out.reply.GetResultArchive() >> result;
    EXPECT_EQ(doubled, 42);
    EXPECT_EQ(result, 1);
}

TEST_F(ClientServer, ServerSideErrorsCompleteAsFailures) {
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    ExpectServerSideErrorsFail(*client.GetSessionHandle());
}

TEST(ClientFaults, ServerNotRunningThrowsFromLogin) {
    // UnusedPort supplies a port where nothing listens, so Login must throw a transport error.
    ExpectLoginToClosedPortFails(QuickOptions(), UnusedPort());
}

TEST(ClientFaults, ServerGoneAfterLoginFailsTheCommand) {
    CTestServer server;
    AddTestMethods(server.Server());
    server.Start();
    CQelNetClient client(nullptr, nullptr, QuickOptions());
    std::string error;
    ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
    auto session = client.GetSessionHandle();
    // The server is destroyed after log-in while the session is kept; the next command must
    // complete with 0 and not wait.
    server.Destroy();
    CQelArchive args(1);
    args << 1;
    EXPECT_EQ(Send(*session, "Double_Callee", args).result, 0);
}

TEST(ClientFaults, SilentServerEndsInAFailureWithinTheTimeLimit) {
    CQelNetOptions options = QuickOptions();
    // The 300 ms limit bounds both the log-in to the silent listener and the unanswered command
    // below.
    options.command_timeout = 300ms;
    CQelNetClient client(nullptr, nullptr, options);
    // A listener that never answers: the log-in throws after the limit.
    CSilentListener silent;
    std::string error;
    EXPECT_THROW(client.Login(silent.Url(), 0, CUserInfo{}, error), CQelNetException);

    // A server that logs in but never answers a command.
    CEvent release(true);
    CRawServer raw;
    raw.AcceptLogins();
    // The handler blocks until release is set at the end of the test, so the command can only end
    // through the client's time limit.
    raw.Http().Post(std::string(wirely::kCallPath),
                    [&](const httplib::Request&, httplib::Response&) { release.Wait(); });
    raw.Start();
    ASSERT_EQ(client.Login(raw.Url(), 0, CUserInfo{}, error), 1);
    CQelArchive args(1);
    args << 1;
    EXPECT_EQ(Send(*client.GetSessionHandle(), "Double_Callee", args).result, 0);
    // Lets the blocked handler return so the raw server can shut down.
    release.Set();
}

TEST(ClientFaults, ACancelEndsWhatIsInFlightAtOnce) {
    // Limits far beyond the test's run: only the cancel can end each wait.
    CQelNetOptions options = QuickOptions();
    options.command_timeout = 600s;
    options.low_speed_time = 600s;
    // With 2 MiB of content, the provider's first call, at offset 0, writes content.size()/2 = 1
    // MiB; its next call, at offset 1 MiB, blocks on release and then returns false, so the
    // download stalls exactly halfway.
    const std::string content(2u << 20, 'c');
    CEvent arrived(true);
    CEvent release(true);
    CRawServer raw;
    raw.AcceptLogins();
    raw.Http().Post(std::string(wirely::kCallPath),
                    [&](const httplib::Request&, httplib::Response&) {
                        arrived.Set();
                        release.Wait();
                    });
    raw.Http().Get(std::string(wirely::kFilePathPrefix) + R"((\d+))", [&](const httplib::Request&,
                                                                          httplib::Response& res) {
        res.set_header("ETag", "\"v1\"");
        res.set_content_provider(content.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset < content.size() / 2) {
                                         return sink.write(content.data() + offset,
                                                           content.size() / 2 - offset);
                                     }
                                     release.Wait();
                                     return false;
                                 });
    });
    raw.Start();
    CSilentListener silent;
    zel_test::CTempFolder dir("wirely-cancel");
    const std::filesystem::path target = dir.Root() / "package.db";
    // The partial file that the half-finished download is expected to leave next to the target.
    const std::filesystem::path part = dir.Root() / ".package.db.qelpart";

    struct Case {
        const char* what;
        // Runs the step; the cancel comes once it waits (or 200 ms after it began).
        std::function<void(CQelNetClient&)> run;
        bool waits_for_server;
    };
    const Case cases[] = {
        {"log-in to a server that never answers",
         [&](CQelNetClient& client) {
             std::string error;
             try {
                 client.Login(silent.Url(), 0, CUserInfo{}, error);
                 ADD_FAILURE() << "the log-in went through";
             } catch (const CQelNetException& e) {
                 EXPECT_EQ(e.GetCode(), QEL_ERR_CANCELLED) << e.What();
             }
         },
         false},
        {"command the server never answers",
         [&](CQelNetClient& client) {
             std::string error;
             ASSERT_EQ(client.Login(raw.Url(), 0, CUserInfo{}, error), 1);
             CQelArchive args(1);
             args << 1;
             EXPECT_EQ(Send(*client.GetSessionHandle(), "Double_Callee", args).result, 0);
         },
         true},
        {"download that stalls half way",
         [&](CQelNetClient& client) {
             std::string error;
             ASSERT_EQ(client.Login(raw.Url(), 0, CUserInfo{}, error), 1);
             CQelFileTransmitter transmitter(*client.GetSessionHandle());
             // The cancel comes once the first half is here and the server stalls.
             transmitter.SetProgress([&](uint64_t received, uint64_t) {
                 if (received >= content.size() / 2) {
                     arrived.Set();
                 }
                 return true;
             });
             EXPECT_EQ(transmitter.DownloadFile(1, "package.db", target.string()), 0);
             EXPECT_FALSE(std::filesystem::exists(target));
             // What arrived stays for a resumed try.
             ASSERT_TRUE(std::filesystem::exists(part));
             EXPECT_EQ(std::filesystem::file_size(part), content.size() / 2);
         },
         true},
    };
    // Each case gets a fresh client whose cancel check reads a flag. A thread sets that flag once
    // the server side signals arrived, or after 200 ms, and the jthread is joined when the
    // iteration's scope ends.
    for (const Case& c : cases) {
        // Clears the previous case's signal so this case's canceller does not fire before its own
        // server is reached.
        arrived.Reset();
        std::atomic<bool> cancelled{false};
        CQelNetClient client(nullptr, nullptr, options);
        std::jthread canceller([&] {
            if (c.waits_for_server) {
                arrived.Wait();
            } else {
                std::this_thread::sleep_for(200ms);
            }
            cancelled = true;
        });
        client.SetCancelCheck([&cancelled] { return cancelled.load(); });
        c.run(client);
        EXPECT_TRUE(cancelled) << c.what << ": ended before the cancel";
        // A log-out still goes through after a cancel.
        client.SetCancelCheck(nullptr);
        client.Logout();
        EXPECT_FALSE(client.IsLoggedIn()) << c.what;
    }
    // Frees the handlers still blocked in both the call route and the file provider.
    release.Set();
}

TEST(ClientFaults, MalformedRepliesFailTheCommand) {
    CQelArchive empty_args(1);
    wirely::CCallReply wrong_id;
    wrong_id.id = 999;
    wirely::CCallReply error_status;
    error_status.status = wirely::kReplyFailed;
    // A default reply carries an id that does not match the command; the handler echoes the real
    // id for this frame so that only the case's HTTP status makes the command fail.
    const std::string good_frame = wirely::EncodeCallReply(wirely::CCallReply{});
    struct Case {
        const char* what;
        int status;
        std::string body;
    } cases[] = {
        {"garbage", 200, "<html>proxy error</html>"},
        {"empty body", 200, ""},
        {"frame cut short", 200, good_frame.substr(0, good_frame.size() - 3)},
        {"reply to another command", 200, wirely::EncodeCallReply(wrong_id)},
        {"error status", 200, wirely::EncodeCallReply(error_status)},
        {"HTTP error with a good frame", 500, good_frame},
        {"body over the size limit", 200, std::string(wirely::kMaxBodyBytes + 1, 'x')},
    };
    for (const auto& c : cases) {
        CRawServer raw;
        raw.AcceptLogins();
        raw.Http().Post(std::string(wirely::kCallPath),
                        [&](const httplib::Request& req, httplib::Response& res) {
                            // Echo the id the client sent where the case wants a good frame.
                            std::string body = c.body;
                            // Parses the client's request to copy its id into the reply, so the
                            // "HTTP error with a good frame" case differs from success only in its
                            // 500 status.
                            if (body == good_frame) {
                                wirely::CCallReply r;
                                r.id = wirely::ParseCallRequest(req.body).GetId();
                                body = wirely::EncodeCallReply(r);
                            }
                            res.status = c.status;
                            res.set_content(body, "application/octet-stream");
                        });
        raw.Start();
        CQelNetClient client(nullptr, nullptr, QuickOptions());
        std::string error;
        ASSERT_EQ(client.Login(raw.Url(), 0, CUserInfo{}, error), 1) << c.what;
        EXPECT_EQ(Send(*client.GetSessionHandle(), "M", empty_args).result, 0) << c.what;
    }
}

TEST(ClientFaults, DestroyingTheClientCompletesCommandsInFlight) {
    CEvent release(true);
    CRawServer raw;
    raw.AcceptLogins();
    raw.Http().Post(std::string(wirely::kCallPath),
                    [&](const httplib::Request&, httplib::Response&) { release.Wait(); });
    raw.Start();
    // The defaults' long limits mean that only the client's destruction can end these blocked
    // commands within the 30 s waits below.
    CQelNetOptions slow;  // the library's default limits: long
    auto client = std::make_unique<CQelNetClient>(nullptr, nullptr, slow);
    std::string error;
    ASSERT_EQ(client->Login(raw.Url(), 0, CUserInfo{}, error), 1);
    auto session = client->GetSessionHandle();
    constexpr int kCalls = 3;
    CEvent events[kCalls];
    int results[kCalls] = {-1, -1, -1};
    CQelCommand replies[kCalls];
    for (int i = 0; i < kCalls; ++i) {
        CQelCommand command(session->GetNextCmdId(), "S", "M", CQelArchive(1), 1, 0, 0);
        session->AddQelCommand(command, &events[i], &results[i], &replies[i]);
    }
    // Destroys the client while all three commands are held in the blocking handler; each must
    // then be signalled with result 0.
    client.reset();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(events[i].WaitFor(30s)) << "command " << i << " never completed";
        EXPECT_EQ(results[i], 0);
        // Signalled once only: no second signal is pending.
        EXPECT_FALSE(events[i].WaitFor(0ms));
    }
    // Commands added after the client is gone complete at once, as failures.
    CEvent late;
    int late_result = -1;
    CQelCommand late_reply;
    // The session handle outlives its client; a command added now is completed right away as a
    // failure.
    session->AddQelCommand(CQelCommand(99, "S", "M", CQelArchive(1), 1, 0, 0), &late, &late_result,
                           &late_reply);
    late.Wait();
    EXPECT_EQ(late_result, 0);
    // Unblocks the server handlers so raw can shut down.
    release.Set();
}

// Fifty threads, each with its own client and host name, make ten calls each: 500 in all, and
// every one must succeed.
TEST(ClientLoad, FiftyClientsAtOnce) {
    CTestServer server;
    AddTestMethods(server.Server());
    server.Start();
    constexpr int kClients = 50;
    constexpr int kCallsEach = 10;
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            CQelNetClient client(nullptr, nullptr, QuickOptions());
            std::string error;
            try {
                // A log-in that returns 0 or throws counts as one failure and skips that thread's
                // calls, so good cannot then reach 500.
                if (client.Login(server.Url(), 0, CUserInfo{"host" + std::to_string(c)}, error) ==
                    0) {
                    ++bad;
                    return;
                }
            } catch (const CQelNetException&) {
                ++bad;
                return;
            }
            auto session = client.GetSessionHandle();
            for (int i = 0; i < kCallsEach; ++i) {
                CQelArchive args(1);
                // Each call's value is unique across all threads (client 7, call 3 sends 7003 and
                // expects 14006), so a reply delivered to the wrong call shows up as a bad value.
                args << c * 1000 + i;
                CCallOutcome out = Send(*session, "Double_Callee", args);
                int v = 0;
                if (out.result == 1) {
                    out.reply.GetArgArchive() >> v;
                }
                (out.result == 1 && v == 2 * (c * 1000 + i)) ? ++good : ++bad;
            }
            client.Logout();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), kClients * kCallsEach);
}

}  // namespace
