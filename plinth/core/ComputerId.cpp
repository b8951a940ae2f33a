#include "plinth/core/ComputerId.h"

#include <sodium.h>

#include <array>

#include "plinth/core/Text.h"

namespace {
// Fixed key of the hash: identifiers of this program cannot be matched with
// those other programs derive from the same machine id.
constexpr std::string_view kKey = "ZELClient computer identifier v3";

// Machine ids end with a line break; only that and blanks are cut.
constexpr std::string_view kIdSpace = " \t\r\n";
}  // namespace

std::string ComputerIDFromMachineId(std::string_view machine_id) {
    std::string_view id = Trim(machine_id, kIdSpace);
    std::array<unsigned char, 16> out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(id.data()),
                       id.size(), reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(out.size() * 2);
    for (unsigned char b : out) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}
