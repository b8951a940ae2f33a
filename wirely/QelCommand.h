#pragma once
// One remote command and, default-constructed, the reply to one.

#include <string>
#include <string_view>
#include <utility>

#include "wirely/QelArchive.h"

// The service every command between the client and the update server
// addresses.
inline constexpr std::string_view SERVICE_NAME = "UpdateDataService";

class CQelCommand {
public:
    // A reply object, filled by the library when the answer arrives.
    CQelCommand() = default;
    // A request: the service and method to run, the argument archive, the
    // caller number of the procedure that sends it and two spare values that
    // travel unchanged.
    CQelCommand(int id, std::string service, std::string method, const CQelArchive& args,
                int caller, int param1, int param2)
        : m_id(id),
          m_service(std::move(service)),
          m_method(std::move(method)),
          m_args(args),
          m_caller(caller),
          m_param1(param1),
          m_param2(param2) {}

    int GetId() const { return m_id; }
    const std::string& GetServiceName() const { return m_service; }
    const std::string& GetMethodName() const { return m_method; }
    int GetCaller() const { return m_caller; }
    int GetParam1() const { return m_param1; }
    int GetParam2() const { return m_param2; }

    // Request: the arguments. Reply: the output arguments.
    CQelArchive& GetArgArchive() { return m_args; }
    const CQelArchive& GetArgArchive() const { return m_args; }
    // Reply: the function's result.
    CQelArchive& GetResultArchive() { return m_result; }
    const CQelArchive& GetResultArchive() const { return m_result; }

    // Reply of a call the server's function failed (its reply status 3):
    // the reason the server gave; empty otherwise.
    const std::string& GetServerError() const { return m_server_error; }
    void SetServerError(std::string error) { m_server_error = std::move(error); }

    void SetId(int id) { m_id = id; }
    void SetArgArchive(CQelArchive archive) { m_args = std::move(archive); }
    void SetResultArchive(CQelArchive archive) { m_result = std::move(archive); }

private:
    int m_id = 0;
    std::string m_service;
    std::string m_method;
    CQelArchive m_args{1};
    CQelArchive m_result{1};
    int m_caller = 0;
    int m_param1 = 0;
    int m_param2 = 0;
    std::string m_server_error;
};
