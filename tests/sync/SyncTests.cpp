// The client's call procedure against a real server on loopback: argument
// packing for every type text, read-back in place, caller numbers, the
// request serial, and log-in with its messages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "client/sync/LoginServer.h"
#include "client/sync/RemoteCall.h"
#include "client/sync/RemoteFunctions.h"
#include "client/sync/ServerProcedures.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/wirely/WirelyTestSupport.h"

namespace {

using namespace wirely_test;

using zel_test::CMessageRecorder;

// What the server saw of one command.
struct CSeen {
    // The command's id as the server read it; tests compare these across calls to check that each
    // request gets its own.
    int id = 0;
    // The caller number passed as the second argument of CallRemote, read back on the server's
    // side.
    int caller = 0;
    short s = 0;
    double d = 0;
    DWORD w = 0;
    std::string text;
    std::string const_text;
};

// Each test gets a fresh server and a logged-in client. Handlers are registered as a name plus
// _Callee, while the client calls the bare name ("Probe", "Notify", "Short") and still reaches
// them.
class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string service(SERVICE_NAME);
        // Every type text in one function: returns w+1 and text+"!" as the
        // outputs and s as the result.
        server.Server().AddMethod(service, "Probe_Callee", [this](CQelCall& call) {
            CSeen seen;
            // Short and double are read by value, while the DWORD and both strings are read
            // through pointers. The order must match the parameter list that Probe below builds.
            call.args >> seen.s >> seen.d >> &seen.w >> &seen.text >> &seen.const_text;
            seen.id = call.command.GetId();
            seen.caller = call.command.GetCaller();
            Record(seen);
            // The outputs are changed so the test can tell read-back values from untouched ones:
            // 41 sent comes back as 42, and "资料" as "资料!".
            DWORD w = seen.w + 1;
            std::string text = seen.text + "!";
            call.out_args << &w << &text;
            // The result echoes the short argument, so Probe(7, ...) makes CallRemote return 7.
            call.result << static_cast<int>(seen.s);
        });
        // A function without a result.
        server.Server().AddMethod(service, "Notify_Callee", [this](CQelCall& call) {
            CSeen seen;
            // This reads in the order of the Notify declaration: the const string first, then the
            // short.
            call.args >> &seen.const_text >> seen.s;
            seen.id = call.command.GetId();
            seen.caller = call.command.GetCaller();
            Record(seen);
        });
        // Declares one output but sends none back.
        server.Server().AddMethod(service, "Short_Callee", [](CQelCall& call) {
            // Reads one output argument but writes nothing to out_args, so a caller that declares
            // an output gets a reply without it.
            DWORD w = 0;
            call.args >> &w;
            call.result << 1;
        });
        // The server must be started before Login. A result other than 1 stops the test before a
        // session handle is taken.
        server.Start();
        std::string error;
        ASSERT_EQ(client.Login(server.Url(), 0, CUserInfo{}, error), 1);
        session = client.GetSessionHandle();
    }
    void Record(const CSeen& seen) {
        // Handlers run on the server's side, so appends are made under the mutex. The tests read
        // seen_calls only after CallRemote has returned.
        std::lock_guard lock(mutex);
        seen_calls.push_back(seen);
    }
    CRemoteFunction Probe(short s, double d, DWORD* w, std::string* text,
                          const std::string* const_text) {
        // The final true marks a function with an int result; Notify passes false.
        return {"Probe",
                {CRemoteParam::Short(s), CRemoteParam::Double(d), CRemoteParam::Dword(w),
                 CRemoteParam::String(text), CRemoteParam::ConstString(const_text)},
                true};
    }

    CTestServer server;
    // Uses QuickOptions: a 3 s connect timeout and a 60 s command timeout.
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
    CUseCountObjHandle<CQelNetSession> session;
    std::mutex mutex;
    std::vector<CSeen> seen_calls;
};

// As the table expects, after trimming spaces a type text is an output when it ends in '*' and
// does not start with lower-case "const". So "constant*" and "const*" are inputs, while "Const
// CString*" and "*" are outputs.
TEST(IsOutParam, TypeTexts) {
    struct Case {
        const char* type;
        bool out;
    } cases[] = {
        {"short", false},
        {"double", false},
        {"DWORD*", true},
        {"CString*", true},
        {"const CString*", false},
        {"  const CString* ", false},
        {"int*", true},
        {"  a* ", true},
        {"const*", false},
        {"Const CString*", true},
        {"constant*", false},
        {"const", false},
        {"", false},
        {"*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOutParam(c.type), c.out) << '"' << c.type << '"';
    }
}

TEST_F(Sync, EveryTypeTravelsAndOnlyOutputsAreReadBack) {
    DWORD w = 41;
    std::string text = "资料";
    const std::string const_text = "机器标识";
    // Caller number 5, with w = 41 and text = "资料" going in. const_text must come back unchanged
    // even though the server reads it.
    int result = CallRemote(*session, 5, Probe(7, 46234.5, &w, &text, &const_text));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(w, 42u);
    EXPECT_EQ(text, "资料!");
    EXPECT_EQ(const_text, "机器标识");
    ASSERT_EQ(seen_calls.size(), 1u);
    EXPECT_EQ(seen_calls[0].s, 7);
    EXPECT_EQ(seen_calls[0].d, 46234.5);
    EXPECT_EQ(seen_calls[0].w, 41u);
    EXPECT_EQ(seen_calls[0].text, "资料");
    EXPECT_EQ(seen_calls[0].const_text, "机器标识");
    EXPECT_EQ(seen_calls[0].caller, 5);
}

// A declaration with returns_int false yields 0 from CallRemote, and the arguments still reach the
// server.
TEST_F(Sync, FunctionWithoutResultReturnsZero) {
    const std::string id = "abc";
    EXPECT_EQ(
        CallRemote(*session, 1,
                   {"Notify", {CRemoteParam::ConstString(&id), CRemoteParam::Short(7)}, false}),
        0);
    ASSERT_EQ(seen_calls.size(), 1u);
    EXPECT_EQ(seen_calls[0].const_text, "abc");
    EXPECT_EQ(seen_calls[0].s, 7);
}

// A fresh serial gives 1 and then 2. Each procedure takes one number and uses it for both of its
// calls, so the callers run 1, 1, 2, 2, while the four command ids must all differ.
TEST_F(Sync, TwoProceduresCarryCallerNumbersOneAndTwoWithDistinctIds) {
    CRequestSerial serial;
    for (int procedure = 0; procedure < 2; ++procedure) {
        const int caller = static_cast<int>(serial.Next());
        for (int call = 0; call < 2; ++call) {
            DWORD w = 0;
            std::string text;
            const std::string c;
            CallRemote(*session, caller, Probe(1, 0, &w, &text, &c));
        }
    }
    ASSERT_EQ(seen_calls.size(), 4u);
    std::vector<int> callers;
    std::set<int> ids;
    for (const auto& s : seen_calls) {
        callers.push_back(s.caller);
        ids.insert(s.id);
    }
    EXPECT_EQ(callers, (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(ids.size(), 4u);
}

// The server's reason goes below the step's message on one line of bounded
// size, cut between characters; other failures keep the message alone.
TEST(NetworkFailureText, TheServersReasonOnALineOfItsOwn) {
    const std::string base = "网络异常,更新操作失败!";
    const std::string line = base + "\n服务器给出的原因:";
    const std::string at_limit(kMaxServerReasonBytes, 'r');
    // One byte and three-byte characters: byte 300 falls inside the 100th
    // character, which goes whole.
    std::string chinese = "a";
    // "a" plus 101 three-byte characters is 304 bytes. The 100th character spans bytes 299 to 301,
    // so it is dropped, leaving "a" plus 99 characters, 298 bytes, before the ellipsis.
    for (int i = 0; i < 101; ++i) {
        chinese += "库";
    }
    std::string chinese_cut = "a";
    for (int i = 0; i < 99; ++i) {
        chinese_cut += "库";
    }
    struct Case {
        int code;
        std::string reason;
        std::string told;
    };
    // A reason exactly at the limit passes whole, and one byte more is cut and gets "…". Line
    // breaks and carriage returns become spaces. An empty reason, or any code other than
    // QEL_ERR_SERVER, leaves the base message alone.
    const Case cases[] = {
        {QEL_ERR_SERVER, "cannot build package: disk full",
         line + "cannot build package: disk full"},
        {QEL_ERR_SERVER, "two\nlines\r", line + "two lines "},
        {QEL_ERR_SERVER, at_limit, line + at_limit},
        {QEL_ERR_SERVER, at_limit + "s", line + at_limit + "…"},
        {QEL_ERR_SERVER, chinese, line + chinese_cut + "…"},
        {QEL_ERR_SERVER, "", base},
        {QEL_ERR_TRANSPORT, "connection reset", base},
        {QEL_ERR_GENERAL, "RequestDownloadDataFile failed", base},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkFailureText(base, CQelNetException(c.code, c.reason)), c.told) << c.reason;
    }
}

TEST(RequestSerial, ProcessSerialIsSharedAndAtomic) {
    // Every call to GetRequestSerial returns the same object. The numbers below come from a
    // separate local serial.
    EXPECT_EQ(&GetRequestSerial(), &GetRequestSerial());
    CRequestSerial serial;
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                got[t].push_back(serial.Next());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<uint32_t> all;
    for (const auto& g : got) {
        all.insert(g.begin(), g.end());
    }
    // 8 threads × 5000 calls must give 40000 distinct values starting at 1, and Current then
    // equals the last one issued, 40000.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(serial.Current(), static_cast<uint32_t>(kThreads * kEach));
}

TEST_F(Sync, FailuresThrowAndLeaveTheOutputsAlone) {
    DWORD w = 5;
    std::string text = "keep";
    const std::string c;
    // An unknown function: the result stays 0.
    try {
        // A function the server lacks throws with code 0, and w keeps its 5.
        CallRemote(*session, 1, {"Missing", {CRemoteParam::Dword(&w)}, true});
        FAIL() << "no exception";
    } catch (const CQelNetException& e) {
        EXPECT_EQ(e.GetCode(), 0);
    }
    EXPECT_EQ(w, 5u);
    // A reply without the output the declaration expects.
    EXPECT_THROW(CallRemote(*session, 1, {"Short", {CRemoteParam::Dword(&w)}, true}),
                 CQelNetException);
    // A type text over a value of another kind.
    EXPECT_THROW(CallRemote(*session, 1, {"Probe", {{"short", 2.0}}, true}), CQelNetException);
    // The server gone.
    server.Destroy();
    // Even a Probe call that would write both outputs leaves them alone once the server is gone,
    // so w stays 5 and text stays "keep".
    EXPECT_THROW(CallRemote(*session, 1, Probe(1, 0, &w, &text, &c)), CQelNetException);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(text, "keep");
}

TEST(RemoteFunctions, DeclarationsUseTheirTypeTexts) {
    DWORD w = 0;
    std::string s;
    const std::string cs;
    auto types = [](const CRemoteFunction& f) {
        std::vector<std::string> t;
        for (const auto& p : f.params) {
            t.push_back(p.type);
        }
        return t;
    };
    using V = std::vector<std::string>;
    // Each declaration's type texts are checked in order. They decide, through IsOutParam, which
    // pointers are read back.
    EXPECT_EQ(types(RequestDownloadDataFileDecl(7, 0, &w, &s)),
              (V{"short", "double", "DWORD*", "CString*"}));
    EXPECT_EQ(types(OnUpdateDataCompleteDecl(&cs, 7)), (V{"const CString*", "short"}));
    EXPECT_EQ(types(RequestDownloadIniFileDecl(1.0, &w, &s)), (V{"double", "DWORD*", "CString*"}));
    EXPECT_EQ(types(RequestDownloadUpdateFileDecl(&cs, &w, &s)),
              (V{"const CString*", "DWORD*", "CString*"}));
    // OnUpdateDataComplete has no result, so a call to it returns 0, as in
    // FunctionWithoutResultReturnsZero.
    EXPECT_FALSE(OnUpdateDataCompleteDecl(&cs, 7).returns_int);
    EXPECT_TRUE(RequestDownloadDataFileDecl(7, 0, &w, &s).returns_int);
}

// LoginServer reaches the server named by ZEL_UPDATE_SERVER.
class Login : public ::testing::Test {
protected:
    void Point(int port) {
        // emplace destroys any earlier scoped variable before setting the new address.
        m_server.emplace("ZEL_UPDATE_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str());
    }
    std::optional<zel_test::CScopedEnv> m_server;
    CMessageRecorder recorder;
    // Routes shown messages to recorder, whose texts the tests check.
    CScopedMessagePresenter scoped{&recorder};
    // Declared before the client, so the client's connections close first.
    std::optional<CTestServer> server;
    CQelNetClient client{nullptr, nullptr, QuickOptions()};
};

TEST_F(Login, LogsInOnceAndSendsTheHostName) {
    std::string seen_host;
    int logins = 0;
    server.emplace();
    // The observer counts log-ins and keeps the host name the client sent.
    server->Server().SetLoginObserver([&](const std::string& host) {
        seen_host = host;
        ++logins;
    });
    server->Server().AddMethod(std::string(SERVICE_NAME), "Who_Callee", [](CQelCall&) {});
    server->Start();
    Point(server->Port());
    EXPECT_EQ(LoginServer(client), 1);
    EXPECT_TRUE(client.IsLoggedIn());
    EXPECT_TRUE(recorder.texts.empty());
    // Already logged in: no second session.
    EXPECT_EQ(LoginServer(client), 1);
    EXPECT_EQ(logins, 1);

    // A call through the session that LoginServer opened, made before the host name is compared.
    CallRemote(*client.GetSessionHandle(), 1, {"Who", {}, false});
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    char name[260] = {};
    ::gethostname(name, sizeof(name) - 1);
    EXPECT_EQ(seen_host, name);
}

TEST_F(Login, ServerDownShowsTheNetworkMessage) {
    // Nothing listens on that port, so the log-in fails and only the fixed network message is
    // shown.
    Point(UnusedPort());
    EXPECT_EQ(LoginServer(client), 0);
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"网络异常,登录服务器失败!"}));
}

TEST_F(Login, RefusalShowsTheServersText) {
    // A bare HTTP server that answers the login path with a refusal. The client shows the server's
    // own text instead of the network message.
    CRawServer busy;
    busy.Http().Post(std::string(wirely::kLoginPath), [](const httplib::Request&,
                                                         httplib::Response& res) {
        const wirely::CLoginReply reply{false, "服务器繁忙,请稍后再试!"};
        res.set_content(wirely::EncodeLoginReply(reply), std::string(wirely::kContentType).c_str());
    });
    busy.Start();
    Point(busy.Port());
    EXPECT_EQ(LoginServer(client), 0);
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_EQ(recorder.texts[0], "服务器繁忙,请稍后再试!");
}

}  // namespace
