#pragma once
// What the remote-command client tests share on every platform: one command
// sent and waited for, the server-side failures every server must report,
// and reproducible file contents.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

#include "plinth/core/Event.h"
#include "wirely/QelNetClient.h"
#include "wirely/QelNetException.h"
#include "wirely/QelProtocol.h"

namespace wirely_test {

// Sends one command of service "S" and waits for its completion.
struct CCallOutcome {
    int result = -1;
    CQelCommand reply;
};

inline CCallOutcome Send(CQelNetSession& session, const std::string& method,
                         const CQelArchive& args = CQelArchive(1)) {
    CCallOutcome out;
    CEvent event;
    CQelCommand command(session.GetNextCmdId(), "S", method, args, 1, 0, 0);
    session.AddQelCommand(command, &event, &out.result, &out.reply);
    event.Wait();
    return out;
}

// Double_Callee with the value: what the reply carries, or -1 when the call
// failed.
inline int CallDouble(CQelNetSession& session, int value) {
    CQelArchive args(1);
    args << value;
    CCallOutcome out = Send(session, "Double_Callee", args);
    if (out.result != 1) {
        return -1;
    }
    int doubled = 0;
    out.reply.GetArgArchive() >> doubled;
    return doubled;
}

// Against a server with the test methods (TestMethods.h): a method that is
// not there, one that throws and calls with the wrong arguments each
// complete as a failure.
inline void ExpectServerSideErrorsFail(CQelNetSession& session) {
    CQelArchive one_int(1);
    one_int << 1;
    CQelArchive two_ints(1);
    two_ints << 1 << 2;
    CQelArchive a_text(1);
    a_text.WriteString("1");
    struct Case {
        const char* what;
        const char* method;
        const CQelArchive& args;
    } cases[] = {
        {"unknown method", "Nope_Callee", one_int},
        {"method throws", "Fail_Callee", one_int},
        {"more arguments than taken", "Double_Callee", two_ints},
        {"argument of another type", "Double_Callee", a_text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Send(session, c.method, c.args).result, 0) << c.what;
    }
}

// A log-in to a port where nothing listens throws a transport error and
// leaves the client logged out.
inline void ExpectLoginToClosedPortFails(const CQelNetOptions& options, int closed_port) {
    CQelNetClient client(nullptr, nullptr, options);
    std::string error;
    try {
        client.Login("127.0.0.1", static_cast<unsigned short>(closed_port), CUserInfo{}, error);
        FAIL() << "log-in to a closed port succeeded";
    } catch (const CQelNetException& e) {
        EXPECT_EQ(e.GetCode(), QEL_ERR_TRANSPORT);
    }
    EXPECT_FALSE(client.IsLoggedIn());
}

// n bytes of a fixed pseudo-random sequence.
inline std::string RandomBytes(size_t n) {
    std::mt19937 gen(12345);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

}  // namespace wirely_test
