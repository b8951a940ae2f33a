#pragma once
// The fixed way one remote function of the update service is called: its
// parameters are packed in declaration order, the command is sent, the
// calling thread waits for the reply, and the output parameters and the
// result are read back.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wirely/QelNetClient.h"

// One parameter of a remote function: its type text and its value. The type
// texts in use are "short", "double", "DWORD*", "CString*" and
// "const CString*".
struct CRemoteParam {
    std::string type;
    std::variant<short, double, DWORD*, std::string*, const std::string*> value;

    static CRemoteParam Short(short v) { return {"short", v}; }
    static CRemoteParam Double(double v) { return {"double", v}; }
    static CRemoteParam Dword(DWORD* v) { return {"DWORD*", v}; }
    static CRemoteParam String(std::string* v) { return {"CString*", v}; }
    static CRemoteParam ConstString(const std::string* v) { return {"const CString*", v}; }
};

// A remote function: its name, its parameters in order, and whether it
// returns an int.
struct CRemoteFunction {
    std::string name;
    std::vector<CRemoteParam> params;
    bool returns_int = false;
};

// Whether a parameter of this type text comes back in the reply.
bool IsOutParam(std::string_view type);

// Calls the function on the session with the procedure's caller number and
// waits for the reply. Fills the output variables in place and returns the
// function's int result (0 for a function without one). Throws
// CQelNetException when the call fails: QEL_ERR_SERVER with the server's
// reason when the function failed on the server, else code 0.
int CallRemote(CQelNetSession& session, int caller, const CRemoteFunction& function);

// The process-wide request serial: each server procedure takes the next
// value once, after its log-in, as the caller number of all its commands.
class CRequestSerial {
public:
    uint32_t Next() { return m_value.fetch_add(1) + 1; }
    uint32_t Current() const { return m_value.load(); }

private:
    std::atomic<uint32_t> m_value{0};
};

// The one serial of the process.
CRequestSerial& GetRequestSerial();
