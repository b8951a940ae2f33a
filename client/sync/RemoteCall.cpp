/*
 * Makes a blocking remote call over a session. Each declared parameter is written to an argument
 * archive according to its type text. The command is then queued under the function name with
 * "_Callee" appended, and the calling thread waits on an event until the session fills in the
 * result and the reply. On success, output parameters are read back from the reply's argument
 * archive in declaration order, and an int result is read when the function declares one. A type
 * text that does not match the value it holds throws.
 */
#include "client/sync/RemoteCall.h"

#include <memory>

#include "plinth/core/Event.h"
#include "plinth/core/Text.h"

namespace {

[[noreturn]] void BadDeclaration(const CRemoteParam& param) {
    throw CQelNetException(QEL_ERR_GENERAL, "parameter of type \"" + param.type +
                                                "\" declared with another kind of value");
}

// Each type text must match the alternative held in the variant. "CString*" and "const CString*"
// both carry a std::string pointer, but of differing constness.
void WriteParam(CQelArchive& archive, const CRemoteParam& param) {
    if (param.type == "short") {
        const short* v = std::get_if<short>(&param.value);
        if (v == nullptr)
            BadDeclaration(param);
        archive << *v;
    } else if (param.type == "double") {
        const double* v = std::get_if<double>(&param.value);
        if (v == nullptr)
            BadDeclaration(param);
        archive << *v;
    } else if (param.type == "DWORD*") {
        DWORD* const* v = std::get_if<DWORD*>(&param.value);
        if (v == nullptr)
            BadDeclaration(param);
        archive << static_cast<const DWORD*>(*v);
    } else if (param.type == "CString*") {
        std::string* const* v = std::get_if<std::string*>(&param.value);
        if (v == nullptr)
            BadDeclaration(param);
        archive << static_cast<const std::string*>(*v);
    } else if (param.type == "const CString*") {
        const std::string* const* v = std::get_if<const std::string*>(&param.value);
        if (v == nullptr)
            BadDeclaration(param);
        archive << *v;
    } else {
        throw CQelNetException(QEL_ERR_GENERAL, "unknown parameter type \"" + param.type + "\"");
    }
}

// Only the two non-const pointer alternatives can receive values from the reply.
void ReadParam(CQelArchive& archive, const CRemoteParam& param) {
    if (DWORD* const* d = std::get_if<DWORD*>(&param.value)) {
        archive >> *d;
    } else if (std::string* const* s = std::get_if<std::string*>(&param.value)) {
        archive >> *s;
    } else {
        BadDeclaration(param);  // an output type text over a value that cannot take one
    }
}

}  // namespace

// A type text with '*' is an output unless, after trimming spaces, it starts with "const".
// "DWORD*" and "CString*" are outputs, and "const CString*" is not. A starred text shorter than
// five characters cannot start with "const", so it counts as an output.
bool IsOutParam(std::string_view type) {
    if (type.find('*') == std::string_view::npos) {
        return false;
    }
    std::string_view trimmed = Trim(type, " ");
    if (trimmed.size() < 5) {
        return true;
    }
    return trimmed.substr(0, 5) != "const";
}

int CallRemote(CQelNetSession& session, int caller, const CRemoteFunction& function) {
    CQelArchive args(1);
    for (const auto& param : function.params) {
        WriteParam(args, param);
    }
    CQelCommand reply;
    const std::string method = function.name + "_Callee";
    const int id = session.GetNextCmdId();
    CQelCommand command(id, std::string(SERVICE_NAME), method, args, caller, 0, 0);

    int result = 0;
    {
        CEvent event(false, false);
        session.AddQelCommand(command, &event, &result, &reply);
        // The event is local to this block, so the wait must finish before the event is destroyed.
        event.Wait();
    }
    // A zero result with server error text throws QEL_ERR_SERVER carrying that text. A zero result
    // without it throws a generic failure naming the function.
    if (result == 0 && !reply.GetServerError().empty()) {
        throw CQelNetException(QEL_ERR_SERVER, reply.GetServerError());
    }
    if (result == 0) {
        throw CQelNetException(QEL_ERR_GENERAL, function.name + " failed");
    }
    CQelArchive& out = reply.GetArgArchive();
    // Input parameters are skipped, so the reply is read only for outputs, in the order they were
    // declared.
    for (const auto& param : function.params) {
        if (IsOutParam(param.type)) {
            ReadParam(out, param);
        }
    }
    int value = 0;
    if (function.returns_int) {
        reply.GetResultArchive() >> value;
    }
    return value;
}

// A function-local static, so every caller gets the same counter, constructed on first use.
CRequestSerial& GetRequestSerial() {
    // The one counter the whole process shares; only ever changed atomically.
    static CRequestSerial serial;
    return serial;
}
