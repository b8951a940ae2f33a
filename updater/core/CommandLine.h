#pragma once
// The Updater's command line, as the client writes it: "-u -0000004242"
// (the format is kept in manifest/ProgramNames.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The client's process id from the program's arguments (the program path
// first): the first argument that is exactly "-u", then the number of the
// argument after it, read after its leading "-" as atol reads it (white
// space, sign, digits up to the first other character). 0 when that argument
// is missing, holds no number or does not fit a 32-bit id. No value when no
// argument is "-u": the Updater then ends at once.
std::optional<std::int32_t> ParseClientProcessId(const std::vector<std::string_view>& args);

// What the whole command line asks the Updater to do.
struct CUpdaterCommand {
    enum class Kind {
        Nothing,  // no arguments: the program ends at once and silently
        Help,     // -h or --help: print the usage
        Wrong,    // arguments that are not the client's: say why, end with 2
        Install,  // "-u -PID": run the installation
    };
    Kind kind = Kind::Nothing;
    std::int32_t pid = 0;
    std::string error;  // for Wrong
};

// Reads the program's arguments (the program path first). "-u" must be
// followed by the client's process id, as "-0000004242"; the id is read as
// ParseClientProcessId reads it.
CUpdaterCommand ReadUpdaterCommand(const std::vector<std::string_view>& args);

inline constexpr const char* kUpdaterUsage =
    "usage: Updater -u -PID\n"
    "Installs the upgrade that the client left in the folder ZELClientUpdate beside\n"
    "this program: waits for the client process PID (written with ten digits, as\n"
    "-u -0000004242) to end, unpacks the changed files, installs the new manifest\n"
    "ZELUpDate.ini, empties the update folder and starts the client again. The\n"
    "client starts the Updater itself. Without arguments it ends at once.\n"
    "Exit status: 0, or 2 for a wrong command line.\n";
