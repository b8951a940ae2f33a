#pragma once
// The Updater's command line, as the client writes it: "-u -0000004242".

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The client's process id from the program's arguments (the program path
// first): the first argument that is exactly "-u", then the number of the
// argument after it, read after its leading "-" as atol reads it (white
// space, sign, digits up to the first other character). 0 when that argument
// is missing, holds no number or does not fit a 32-bit id. No value when no
// argument is "-u": the Updater then ends at once.
std::optional<std::int32_t> ParseClientProcessId(const std::vector<std::string_view>& args);
