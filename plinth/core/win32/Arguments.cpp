/*
 * Gives the program's arguments as UTF-8 on Windows by parsing the wide command line again, and
 * switches console output to UTF-8.
 */
#include "plinth/core/Arguments.h"

#include "plinth/core/win32/Wide.h"

// shellapi.h needs windows.h (through Wide.h) first.
#include <shellapi.h>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If parsing fails, the narrow argv is used as given.
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back(plinth_win32::Narrow(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

void PrepareConsoleForUtf8() {
    ::SetConsoleOutputCP(CP_UTF8);
}
