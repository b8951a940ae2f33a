#include "plinth/core/ComputerId.h"

#include <unistd.h>

#include <array>
#include <fstream>

#include "plinth/core/Text.h"

// The machine's id is systemd's (or D-Bus's) machine id; the host name when
// neither is there.

namespace {
std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line)) {
        return std::string(Trim(line, " \t\r\n"));
    }
    return {};
}
}  // namespace

std::string GetHostName() {
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        return {};
    }
    return host.data();
}

std::string GetComputerID() {
    std::string id = ReadFirstLine("/etc/machine-id");
    if (id.empty()) {
        id = ReadFirstLine("/var/lib/dbus/machine-id");
    }
    if (id.empty()) {
        id = GetHostName();
    }
    return ComputerIDFromMachineId(id);
}
