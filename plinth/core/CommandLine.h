#pragma once
// The command-line grammar every operator's tool shares, so that the same
// command line means the same in each of them:
//   - long options, "--name VALUE" or "--name=VALUE"; a flag takes no value;
//   - a value that is missing, empty or looks like the next option ("--since
//     --out x") is refused naming the option; a value that begins with "--"
//     is written "--name=VALUE";
//   - options may stand before or after the command word, and between the
//     arguments; "--" ends the options;
//   - an option given twice is refused unless it may be repeated;
//   - "-h" or "--help" anywhere asks for the usage.
// Exit statuses: kExitDone, kExitFailed, kExitUsage (a wrong command line,
// told with the reason and the usage).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class OptionKind { Value, Flag, RepeatedValue };

struct COption {
    COption(std::string_view option_name, OptionKind kind = OptionKind::Value)
        : name(option_name),
          takes_value(kind != OptionKind::Flag),
          repeatable(kind == OptionKind::RepeatedValue) {}
    std::string_view name;  // with its dashes: "--db"
    bool takes_value = true;
    bool repeatable = false;
};

// A command word and what may follow it: its options and from min to max
// arguments. A command with an empty name is the tool's own line when no
// command word is given (the only one of a tool without commands).
struct CCommand {
    CCommand(std::string_view command_name, std::vector<COption> command_options = {},
             size_t min = 0, size_t max = 0)
        : name(command_name),
          options(std::move(command_options)),
          min_arguments(min),
          max_arguments(max) {}
    std::string_view name;
    std::vector<COption> options;
    size_t min_arguments = 0;
    size_t max_arguments = 0;
};

struct CGrammar {
    std::vector<COption> global;  // allowed with every command
    std::vector<CCommand> commands;
};

// What a command line said.
class CCommandLine {
public:
    bool help = false;    // -h or --help was given
    std::string command;  // the command word; empty for the tool's own line
    std::vector<std::string> arguments;

    bool Has(std::string_view option) const;
    // The value of an option given once; nothing when it was not given.
    std::optional<std::string> Value(std::string_view option) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> Values(std::string_view option) const;

    // Records an option and its value (empty for a flag).
    void Add(std::string_view option, std::string value);

private:
    std::vector<std::pair<std::string, std::string>> m_given;
};

// Reads the arguments (without the program's name) by the grammar. Empty on
// success, else the reason the line is wrong, in the operator's words.
std::string ParseCommandLine(const CGrammar& grammar, const std::vector<std::string_view>& args,
                             CCommandLine& line);

// A whole number in decimal digits (an optional "-" first) from min to max;
// nothing for any other text, white space and "+" included.
std::optional<int64_t> ReadWholeNumber(std::string_view text, int64_t min, int64_t max);

// Says on stderr "TOOL: REASON" and then the usage; returns kExitUsage.
int RefuseCommandLine(std::string_view tool, std::string_view reason, std::string_view usage);
// Says on stderr "TOOL: MESSAGE"; returns kExitFailed.
int Failed(std::string_view tool, std::string_view message);

// Ends a tool's run: writes out what stdout still holds. When the output
// could not be written (a full disk, a closed pipe) it says so on stderr and
// a run that went well ends with kExitFailed; otherwise status is returned.
int FinishOutput(std::string_view tool, int status);

// The whole run of a tool of one grammar: --help prints the usage on stdout,
// a wrong line is refused with its reason and the usage, any other line is
// given to run; the output is then finished as FinishOutput says.
int RunTool(std::string_view tool, const CGrammar& grammar, int argc, char** argv,
            std::string_view usage, const std::function<int(const CCommandLine&)>& run);

}  // namespace zel::cli
