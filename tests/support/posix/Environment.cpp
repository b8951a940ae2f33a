/*
 * POSIX versions of the environment and temporary-folder helpers. setenv overwrites any current
 * value, and mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the
 * folder with mode 0700.
 */
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "tests/support/Environment.h"

namespace zel_test {

void SetEnv(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void UnsetEnv(const char* name) {
    ::unsetenv(name);
}

std::filesystem::path MakeTempFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

bool FileModesEnforced() {
    return true;
}

}  // namespace zel_test
