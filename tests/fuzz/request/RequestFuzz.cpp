// The server's handling of log-in and command bodies on arbitrary bytes:
// every input gets an answer (an error for anything malformed), never a crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wirely/QelProtocol.h"
#include "wirely/QelServer.h"

namespace {

// A server with methods of the update service's argument shapes, and one
// logged-in session to send commands on.
struct CFixture {
    CQelServer server;
    std::string token;

    CFixture() {
        const std::string service = "UpdateDataService";
        server.AddMethod(service, "RequestDownloadDataFile_Callee", [](CQelCall& call) {
            short code;
            double date;
            DWORD value;
            std::string name;
            call.args >> code >> date >> &value >> &name;
            call.out_args << &value << &name;
            call.result << 0;
        });
        server.AddMethod(service, "OnUpdateDataComplete_Callee", [](CQelCall& call) {
            std::string id;
            short code;
            call.args >> &id >> code;
        });
        server.AddMethod(service, "RequestDownloadUpdateFile_Callee", [](CQelCall& call) {
            std::string file;
            DWORD value;
            std::string name;
            call.args >> &file >> &value >> &name;
            value = call.offer_file(file);
            call.out_args << &value << &name;
            call.result << 1;
        });
        CQelHttpAnswer login = server.HandleLogin(wirely::EncodeLoginRequest({"fuzz"}));
        token = wirely::ParseLoginReply(login.body).token_or_error;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto fixture = std::make_unique<CFixture>();
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    CQelHttpAnswer call = fixture->server.HandleCall(fixture->token, body);
    if (call.status == 200) {
        // A well-formed request always gets a well-formed reply.
        wirely::ParseCallReply(call.body);
    } else if (call.status != 400) {
        __builtin_trap();
    }
    CQelHttpAnswer login = fixture->server.HandleLogin(body);
    if (login.status == 200) {
        wirely::CLoginReply reply = wirely::ParseLoginReply(login.body);
        if (reply.ok) {
            fixture->server.HandleLogout(reply.token_or_error);
        }
    } else if (login.status != 400) {
        __builtin_trap();
    }
    return 0;
}
