// A small Windows program the Updater's tests start: a client that holds a
// file open, or a program that an upgrade runs.
//
//   win_helper hold FILE READY STOP   opens FILE for itself alone (no sharing),
//                                     signals the named event READY, and ends
//                                     when the named event STOP is signalled
//   win_helper                        a program an upgrade starts, or the client:
//                                     it writes its process id to "<its path>.pid",
//                                     and what it does comes from "<its path>.mode":
//                                       signal  signal the notify event, end
//                                       exit    end at once
//                                       stay    keep running, without signalling,
//                                               until "<its file name>-stop" is
//                                               signalled
// Every wait is bounded, so that a broken test leaves no program behind for
// long.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr DWORD kLongestWait = 120000;

HANDLE OpenEvent(const std::wstring& name) {
    return ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

int Hold(const std::wstring& file, const std::wstring& ready, const std::wstring& stop) {
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 3;
    }
    HANDLE readyEvent = OpenEvent(ready);
    HANDLE stopEvent = OpenEvent(stop);
    if (readyEvent == nullptr || stopEvent == nullptr) {
        return 4;
    }
    ::SetEvent(readyEvent);
    ::WaitForSingleObject(stopEvent, kLongestWait);
    ::CloseHandle(held);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wstring(argv[1]) == L"hold") {
        return Hold(argv[2], argv[3], argv[4]);
    }
    wchar_t self[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    const std::wstring path(self, n);
    std::ofstream(std::filesystem::path(path + L".pid")) << ::GetCurrentProcessId() << "\n";
    std::string mode;
    std::ifstream(std::filesystem::path(path + L".mode")) >> mode;
    if (mode == "signal") {
        HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"ZELUpdateNotifyEvent");
        if (event == nullptr) {
            return 2;
        }
        ::SetEvent(event);
        ::CloseHandle(event);
    } else if (mode == "stay") {
        const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1) + L"-stop";
        ::WaitForSingleObject(OpenEvent(name), kLongestWait);
    }
    return 0;
}
