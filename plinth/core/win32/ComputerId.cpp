#include "plinth/core/ComputerId.h"

#include <winsock2.h>

#include "plinth/core/win32/Wide.h"

// The machine's id is the GUID Windows sets up at installation
// (HKLM\SOFTWARE\Microsoft\Cryptography, "MachineGuid"); the host name, asked
// through Winsock, when it cannot be read.

namespace {

std::string MachineGuid() {
    wchar_t value[128] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value,
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    return plinth_win32::Narrow(value);
}

// Winsock is started once for the process and left running.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

std::string GetHostName() {
    char host[256] = {};
    if (!WinsockStarted() || ::gethostname(host, sizeof(host) - 1) != 0) {
        return {};
    }
    return host;
}

std::string GetComputerID() {
    std::string id = MachineGuid();
    if (id.empty()) {
        id = GetHostName();
    }
    return ComputerIDFromMachineId(id);
}
