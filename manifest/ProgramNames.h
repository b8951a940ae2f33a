#pragma once
// File names of the two programs in the program folder, and how the programs
// and the update server find one another. Every place that starts, finds or
// names one of them goes through these constants.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The client program.
inline constexpr std::string_view kClientProgramName = "ZELClient";
// The program that installs a downloaded upgrade.
inline constexpr std::string_view kUpdaterProgramName = "Updater";

// The suffix of a program file here, and the file of a program in the
// program folder ("ZELClient.exe" on Windows, "ZELClient" elsewhere): the
// system starts a file by its whole name.
#ifdef _WIN32
inline constexpr std::string_view kProgramFileSuffix = ".exe";
#else
inline constexpr std::string_view kProgramFileSuffix = "";
#endif
inline std::string ProgramFileName(std::string_view program) {
    return std::string(program) + std::string(kProgramFileSuffix);
}

// The organisation the client's profile is filed under, in the user's
// configuration folder (the profile is named after the client).
inline constexpr std::string_view kProfileOrganisation = "Local AppWizard-Generated Applications";

// The Updater's command line, as the client writes it: this flag, then the
// client's process id after a "-" in ten digits: "-u -0000004242".
inline constexpr std::string_view kUpdaterPidFlag = "-u";
inline std::string UpdaterPidArgument(std::int32_t client_pid) {
    char number[16];
    std::snprintf(number, sizeof(number), "-%010d", static_cast<int>(client_pid));
    return number;
}

// The port of the update server, where an address names none.
inline constexpr std::uint16_t kUpdateServerPort = 1980;
