#include "plinth/core/Paths.h"

#include <shlobj.h>

#include <cstdlib>

#include "plinth/core/win32/Wide.h"

// On Windows the XDG variables are honoured when set (the tests point them at
// a folder of their own, as on Linux); otherwise the folders are the
// system's known folders. Paths are UTF-8 with "/".

using plinth_win32::Utf8Path;
using plinth_win32::Widen;

std::string GetEnvironmentPath(const char* name) {
    const wchar_t* value = ::_wgetenv(Widen(name).c_str());
    return value != nullptr ? Utf8Path(value) : "";
}

namespace {

bool IsAbsolute(std::string_view path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    const bool unc = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') &&
                     (path[1] == '/' || path[1] == '\\');
    return drive || unc;
}

// The variable (read as UTF-16, given back as UTF-8 with "/") when it is an
// absolute path, without slashes at the end; empty otherwise.
std::string AbsoluteFromEnv(const char* name) {
    const std::wstring wide_name = Widen(name);
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    if (value == nullptr) {
        return {};
    }
    std::string folder = Utf8Path(value);
    if (!IsAbsolute(folder)) {
        return {};
    }
    while (folder.size() > 3 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
        folder = Utf8Path(path);
    }
    ::CoTaskMemFree(path);
    return folder;
}

std::string EnvOrKnown(const char* variable, REFKNOWNFOLDERID id) {
    std::string folder = AbsoluteFromEnv(variable);
    return folder.empty() ? KnownFolder(id) : folder;
}

}  // namespace

std::string GetExePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return "./";
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string exe = Utf8Path(buffer);
    return exe.substr(0, exe.find_last_of('/') + 1);
}

std::string GetDataHome() {
    return EnvOrKnown("XDG_DATA_HOME", FOLDERID_RoamingAppData);
}

std::string GetConfigHome() {
    return EnvOrKnown("XDG_CONFIG_HOME", FOLDERID_RoamingAppData);
}

std::string GetCacheHome() {
    return EnvOrKnown("XDG_CACHE_HOME", FOLDERID_LocalAppData);
}

std::string GetTempFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::string folder = n == 0 ? std::string("C:/Windows/Temp") : Utf8Path(buffer);
    while (folder.size() > 3 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string GetRuntimeDir() {
    std::string folder = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    return folder.empty() ? GetTempFolder() : folder;
}

std::string GetRuntimeFilePath(std::string_view name, std::string_view extension) {
    // The temporary folder is the user's own on Windows.
    return JoinPath(GetRuntimeDir(), name) + std::string(extension);
}

std::string GetCommonFilesFolder() {
    // A data home set for this process (the tests') holds the folder, as on
    // Linux; otherwise it is the system's common program files folder.
    if (const std::string data = AbsoluteFromEnv("XDG_DATA_HOME"); !data.empty()) {
        return JoinPath(data, "Common Files");
    }
    return KnownFolder(FOLDERID_ProgramFilesCommon);
}
