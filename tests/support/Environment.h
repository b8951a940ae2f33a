#pragma once
// The platform's part of the test support: the process environment and a new
// private temporary folder (posix/ and win32/ Environment.cpp).

#include <filesystem>
#include <string_view>

namespace zel_test {

// Sets the variable (UTF-8 text) for this process, or removes it.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// A new folder only this user can enter, in the system's temporary folder,
// named "<prefix>-" and six random characters; throws when none can be made.
std::filesystem::path MakeTempFolder(std::string_view prefix);

// Whether files carry POSIX modes (0600 and the like): true on Linux; on
// Windows rights are the folder's access lists and a mode means nothing.
bool FileModesEnforced();

}  // namespace zel_test
