#pragma once
// File names of the two programs in the program folder. Every place that
// starts, finds or names one of them goes through these constants.

#include <string_view>

// The client program.
inline constexpr std::string_view kClientProgramName = "ZELClient";
// The program that installs a downloaded upgrade.
inline constexpr std::string_view kUpdaterProgramName = "Updater";
