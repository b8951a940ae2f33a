#include <io.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "plinth/core/FileSystem.h"
#include "plinth/core/Paths.h"
#include "plinth/core/win32/Wide.h"
#include "tests/support/Environment.h"

namespace zel_test {

// Both the C runtime's copies (narrow and wide) and the process's own block.
void SetEnv(const char* name, const char* value) {
    const std::wstring wide_name = plinth_win32::Widen(name);
    const std::wstring wide_value = plinth_win32::Widen(value);
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

void UnsetEnv(const char* name) {
    const std::wstring wide_name = plinth_win32::Widen(name);
    ::_wputenv_s(wide_name.c_str(), L"");
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

std::filesystem::path MakeTempFolder(std::string_view prefix) {
    // The user's temporary folder is private to the user on Windows.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string probe = GetTempFolder() + "/" + std::string(prefix) + "-XXXXXX";
        const int fd = MakeUniqueFile(probe);
        if (fd < 0) {
            break;
        }
        ::_close(fd);
        RemoveFile(probe);
        if (MakeFolder(probe)) {
            return PathFromUtf8(probe);
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

bool FileModesEnforced() {
    return false;
}

}  // namespace zel_test
