#include "updater/core/CommandLine.h"

#include <cstdint>
#include <limits>
#include <string>

#include "manifest/ProgramNames.h"

namespace {

// atol's reading of a number, saturated instead of overflowing.
std::int64_t ReadLong(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
        s.remove_prefix(1);
    }
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        n = n * 10 + (c - '0');
        if (n > kCap) {
            n = kCap;
        }
    }
    return negative ? -n : n;
}

// The argument after the first flag, without its leading "-": empty when no
// argument follows the flag, no value when no argument is the flag.
std::optional<std::string_view> PidArgument(const std::vector<std::string_view>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != kUpdaterPidFlag) {
            continue;
        }
        std::string_view number = i + 1 < args.size() ? args[i + 1] : std::string_view();
        if (number.starts_with('-')) {
            number.remove_prefix(1);
        }
        return number;
    }
    return std::nullopt;
}

// The process id the argument holds; 0 when it holds none that fits.
std::int32_t ReadPid(std::string_view number) {
    const std::int64_t n = ReadLong(number);
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(n);
}

// Whether the argument starts with digits, after white space and signs.
bool HoldsNumber(std::string_view number) {
    while (!number.empty() && (number.front() == ' ' || number.front() == '+' ||
                               (number.front() >= '\t' && number.front() <= '\r'))) {
        number.remove_prefix(1);
    }
    return !number.empty() && number.front() >= '0' && number.front() <= '9';
}

}  // namespace

std::optional<std::int32_t> ParseClientProcessId(const std::vector<std::string_view>& args) {
    const std::optional<std::string_view> number = PidArgument(args);
    if (!number) {
        return std::nullopt;
    }
    return ReadPid(*number);
}

CUpdaterCommand ReadUpdaterCommand(const std::vector<std::string_view>& args) {
    CUpdaterCommand command;
    if (args.size() <= 1) {
        return command;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            command.kind = CUpdaterCommand::Kind::Help;
            return command;
        }
    }
    const std::optional<std::string_view> number = PidArgument(args);
    if (!number) {
        command.kind = CUpdaterCommand::Kind::Wrong;
        command.error = "no -u among the arguments; the client starts the Updater with -u -PID";
        return command;
    }
    // The argument after "-u" must hold a number, as the client writes it.
    if (!HoldsNumber(*number)) {
        command.kind = CUpdaterCommand::Kind::Wrong;
        command.error = "-u needs the client's process id, as -u -0000004242";
        return command;
    }
    command.kind = CUpdaterCommand::Kind::Install;
    command.pid = ReadPid(*number);
    return command;
}
