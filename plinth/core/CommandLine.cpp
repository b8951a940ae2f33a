/*
 * Parses a tool's command line against a grammar of global options and commands, then runs or
 * refuses the tool. ParseCommandLine works in two passes. The first sorts the tokens into help,
 * options and positional arguments, looking each option up anywhere in the grammar and keeping
 * only the first error. The second picks the command, checks that each option belongs to it and is
 * not repeated, and checks the argument count. RunTool ties this together with console setup, the
 * usage text and the exit status, and FinishOutput makes a failed write to stdout visible.
 */
#include "plinth/core/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "plinth/core/Arguments.h"

namespace zel::cli {

// Flags are stored with an empty value, so this is how a flag is tested.
bool CCommandLine::Has(std::string_view option) const {
    return std::any_of(m_given.begin(), m_given.end(),
                       [&](const auto& given) { return given.first == option; });
}

// When an option was given more than once, this returns the first value.
std::optional<std::string> CCommandLine::Value(std::string_view option) const {
    for (const auto& [name, value] : m_given) {
        if (name == option) {
            return value;
        }
    }
    return std::nullopt;
}

// Every value of the option, in command-line order.
std::vector<std::string> CCommandLine::Values(std::string_view option) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : m_given) {
        if (name == option) {
            values.push_back(value);
        }
    }
    return values;
}

void CCommandLine::Add(std::string_view option, std::string value) {
    m_given.emplace_back(option, std::move(value));
}

namespace {

// Names are compared including their dashes, because the parser passes "--out" from "--out=x".
// Grammar option names must therefore carry the leading "--".
const COption* FindOption(const std::vector<COption>& options, std::string_view name) {
    for (const COption& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// The option of that name anywhere in the grammar: the kind of an option is
// the same with every command that has it.
const COption* FindAnywhere(const CGrammar& grammar, std::string_view name) {
    if (const COption* option = FindOption(grammar.global, name)) {
        return option;
    }
    for (const CCommand& command : grammar.commands) {
        if (const COption* option = FindOption(command.options, name)) {
            return option;
        }
    }
    return nullptr;
}

// A token that stands where a value is expected but is an option itself.
bool LooksLikeOption(std::string_view token) {
    return token.starts_with("--") || token == "-h";
}

std::string CountWord(size_t n) {
    switch (n) {
        case 0:
            return "no argument";
        case 1:
            return "one argument";
        default:
            return std::to_string(n) + " arguments";
    }
}

// Where an option that the chosen command does not take belongs.
std::string MisplacedOption(const CGrammar& grammar, std::string_view option,
                            const CCommand& command) {
    std::string owners;
    for (const CCommand& other : grammar.commands) {
        if (!other.name.empty() && FindOption(other.options, option)) {
            owners += (owners.empty() ? "" : " or ") + std::string(other.name);
        }
    }
    const std::string where = command.name.empty() ? std::string("without a command")
                                                   : "with " + std::string(command.name);
    if (owners.empty()) {
        return "option " + std::string(option) + " does not go " + where;
    }
    return "option " + std::string(option) + " goes with " + owners + ", not " + where;
}

// The token's option name and, after "=", its value.
std::pair<std::string_view, std::optional<std::string_view>> SplitOption(std::string_view token) {
    const size_t equals = token.find('=');
    if (equals == std::string_view::npos) {
        return {token, std::nullopt};
    }
    return {token.substr(0, equals), token.substr(equals + 1)};
}

}  // namespace

std::string ParseCommandLine(const CGrammar& grammar, const std::vector<std::string_view>& args,
                             CCommandLine& line) {
    // The line is cleared first so that nothing from an earlier parse survives.
    line = CCommandLine();
    std::string first_error;
    auto note = [&](std::string error) {
        if (first_error.empty()) {
            first_error = std::move(error);
        }
    };
    std::vector<std::string_view> positionals;
    std::vector<std::pair<std::string_view, std::string>> given;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view token = args[i];
        // After "--" every token is positional, even "--help" or "-h".
        if (options_ended) {
            positionals.push_back(token);
        } else if (token == "--") {
            options_ended = true;
        } else if (token == "-h" || token == "--help") {
            line.help = true;
        } else if (token.starts_with("--")) {
            const auto [name, inline_value] = SplitOption(token);
            const COption* option = FindAnywhere(grammar, name);
            if (option == nullptr) {
                note("unknown option " + std::string(name));
                continue;
            }
            if (!option->takes_value) {
                if (inline_value) {
                    note("option " + std::string(name) + " takes no value");
                }
                // An unknown option is noted and skipped, so parsing continues and help can still
                // win later.
                given.emplace_back(option->name, std::string());
                continue;
            }
            std::optional<std::string_view> value = inline_value;
            // A value may come from the next token unless that token looks like an option. So
            // "--out --force" reports that --out needs a value.
            if (!value && i + 1 < args.size() && !LooksLikeOption(args[i + 1])) {
                value = args[++i];
            }
            if (!value || value->empty()) {
                note("option " + std::string(name) + " needs a value");
                continue;
            }
            given.emplace_back(option->name, std::string(*value));
        } else if (token.size() > 1 && token.starts_with("-")) {
            note("unknown option " + std::string(token));
        } else {
            positionals.push_back(token);
        }
    }
    // Help is answered even when errors were noted, so "tool --bogus -h" prints usage.
    if (line.help) {
        return {};
    }
    if (!first_error.empty()) {
        return first_error;
    }

    // The command: the first argument when it names one, else the tool's own
    // line when it has one.
    const CCommand* command = nullptr;
    const CCommand* unnamed = nullptr;
    bool named_commands = false;
    // A command is chosen only by the first positional argument. Among the commands, the last one
    // with an empty name serves as the tool's own line.
    for (const CCommand& c : grammar.commands) {
        if (c.name.empty()) {
            unnamed = &c;
        } else {
            named_commands = true;
            if (!positionals.empty() && positionals.front() == c.name) {
                command = &c;
            }
        }
    }
    if (command != nullptr) {
        positionals.erase(positionals.begin());
        line.command = std::string(command->name);
    } else if (unnamed == nullptr) {
        return positionals.empty() ? "no command given"
                                   : "unknown command " + std::string(positionals.front());
    } else {
        command = unnamed;
        // When named commands exist and the unnamed line takes no arguments, an unmatched first
        // word is reported as an unknown command rather than as an unexpected argument.
        if (named_commands && !positionals.empty() && unnamed->max_arguments == 0) {
            return "unknown command " + std::string(positionals.front());
        }
    }

    for (size_t i = 0; i < given.size(); ++i) {
        // Named apart, not as a structured binding: a lambda below takes
        // the name, which clang 14 does not allow of a binding.
        const std::string_view name = given[i].first;
        const auto& value = given[i].second;
        const COption* option = FindOption(grammar.global, name);
        if (option == nullptr) {
            option = FindOption(command->options, name);
        }
        if (option == nullptr) {
            return MisplacedOption(grammar, name, *command);
        }
        // A repeat is detected at its second occurrence by looking only at earlier entries, so the
        // error names the option that was given twice.
        const bool repeated =
            std::any_of(given.begin(), given.begin() + static_cast<long>(i),
                        [&](const auto& earlier) { return earlier.first == name; });
        if (repeated && !option->repeatable) {
            return "option " + std::string(name) + " is given more than once";
        }
        // Options are added before the argument count is checked, so after a refusal the line may
        // be partly filled.
        line.Add(name, value);
    }

    if (positionals.size() < command->min_arguments ||
        positionals.size() > command->max_arguments) {
        // For example, if the unnamed line takes at most 1 argument and gets "a b", the message is
        // "unexpected argument b". If a named "add" takes 1 to 2 and gets 3, it is "add takes 1 to
        // 2 arguments".
        if (command->name.empty() && positionals.size() > command->max_arguments) {
            return "unexpected argument " + std::string(positionals[command->max_arguments]);
        }
        const std::string who =
            command->name.empty() ? "the command line" : std::string(command->name);
        if (command->min_arguments == command->max_arguments) {
            return who + " takes " + CountWord(command->max_arguments);
        }
        return who + " takes " + std::to_string(command->min_arguments) + " to " +
               CountWord(command->max_arguments);
    }
    for (std::string_view argument : positionals) {
        line.arguments.emplace_back(argument);
    }
    return {};
}

// from_chars rejects a leading "+" or whitespace, trailing text like "12x" fails the end check,
// and a number beyond int64 fails with an error code. The bounds are inclusive: with min 0, "-5"
// gives nullopt.
std::optional<int64_t> ReadWholeNumber(std::string_view text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Writes "tool: reason" on one line, then the usage text exactly as given.
int RefuseCommandLine(std::string_view tool, std::string_view reason, std::string_view usage) {
    std::fprintf(stderr, "%.*s: %.*s\n%.*s", static_cast<int>(tool.size()), tool.data(),
                 static_cast<int>(reason.size()), reason.data(), static_cast<int>(usage.size()),
                 usage.data());
    return kExitUsage;
}

int Failed(std::string_view tool, std::string_view message) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(tool.size()), tool.data(),
                 static_cast<int>(message.size()), message.data());
    return kExitFailed;
}

// errno is cleared so that what is read afterwards comes from this flush. ferror also catches a
// write that failed earlier even though the flush succeeded.
int FinishOutput(std::string_view tool, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) {
        return status;
    }
    std::string message = "cannot write the output";
    if (error != 0) {
        message += std::string(" (") + std::strerror(error) + ")";
    }
    Failed(tool, message);
    // A successful status becomes a failure; a status that already reports a failure is kept.
    return status == kExitDone ? kExitFailed : status;
}

int RunTool(std::string_view tool, const CGrammar& grammar, int argc, char** argv,
            std::string_view usage, const std::function<int(const CCommandLine&)>& run) {
    PrepareConsoleForUtf8();
    // The first argument is the program name and is left out of parsing.
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    CCommandLine line;
    const std::string wrong = ParseCommandLine(
        grammar, std::vector<std::string_view>(args.begin() + (args.empty() ? 0 : 1), args.end()),
        line);
    int status = kExitDone;
    if (line.help) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
    } else if (!wrong.empty()) {
        status = RefuseCommandLine(tool, wrong, usage);
    } else {
        status = run(line);
    }
    return FinishOutput(tool, status);
}

}  // namespace zel::cli
