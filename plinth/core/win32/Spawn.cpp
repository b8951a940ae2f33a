#include "plinth/core/Spawn.h"

#include "plinth/core/win32/Wide.h"

using plinth_win32::CHandle;
using plinth_win32::Widen;
using plinth_win32::WidePath;

namespace {

// One argument quoted the way the C runtime's command-line parser (and
// CommandLineToArgvW) reads it back: in quotes when it has blanks or quotes
// or is empty; a quote is escaped with a backslash, and backslashes before a
// quote (or the closing quote) are doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

bool StartProgramDetached(const std::string& path, const std::vector<std::string>& args) {
    const std::wstring program = WidePath(path);
    std::wstring line;
    AppendQuoted(line, program);
    for (const std::string& arg : args) {
        line += L' ';
        AppendQuoted(line, Widen(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No handles are inherited; the program gets no console of ours and a
    // process group of its own, so that it outlives this process.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                          nullptr, nullptr, &startup, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

bool WaitForProcessExit(int pid) {
    if (pid <= 0) {
        return false;
    }
    CHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.Valid()) {
        return false;
    }
    ::WaitForSingleObject(process.Get(), INFINITE);
    return true;
}
