/*
 * Works out where the program's folders lie on POSIX systems: an environment variable is used only
 * when it holds an absolute path, otherwise a folder under $HOME, /tmp or the executable's own
 * link is used. AbsoluteFromEnv trims trailing slashes so callers can append "/" and a name.
 * XdgHome builds the data, config and cache homes on top of it, and the runtime and common-files
 * paths are derived from those.
 */
#include "plinth/core/Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string GetEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty value both give "".
    return value != nullptr ? value : "";
}

namespace {

// The variable's value when it is an absolute path, without slashes at the
// end ("/" stays); empty otherwise.
std::string AbsoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    std::string folder = value;
    // "/home/u//" becomes "/home/u", while a lone "/" is kept because its size never rises above
    // 1.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The variable, else the folder below $HOME.
std::string XdgHome(const char* variable, std::string_view below_home) {
    if (std::string folder = AbsoluteFromEnv(variable); !folder.empty()) {
        return folder;
    }
    std::string home = AbsoluteFromEnv("HOME");
    if (home.empty()) {
        return {};
    }
    // Clearing "/" stops the join from giving "//.config"; the result is "/.config" instead.
    if (home == "/") {
        home.clear();
    }
    return home + "/" + std::string(below_home);
}

}  // namespace

std::string GetExePath() {
    std::error_code ec;
    // /proc/self/exe links to the running binary; when it cannot be read, the folder falls back to
    // "./".
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "./";
    }
    std::string folder = exe.parent_path().string();
    // The folder always ends in "/", so a file name can be appended directly.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string GetDataHome() {
    return XdgHome("XDG_DATA_HOME", ".local/share");
}

std::string GetConfigHome() {
    return XdgHome("XDG_CONFIG_HOME", ".config");
}

std::string GetCacheHome() {
    return XdgHome("XDG_CACHE_HOME", ".cache");
}

std::string GetTempFolder() {
    std::string folder = AbsoluteFromEnv("TMPDIR");
    return folder.empty() ? "/tmp" : folder;
}

std::string GetRuntimeDir() {
    std::string folder = AbsoluteFromEnv("XDG_RUNTIME_DIR");
    return folder.empty() ? GetTempFolder() : folder;
}

std::string GetRuntimeFilePath(std::string_view name, std::string_view extension) {
    // Without a runtime folder, the effective uid follows the name: user 1000 asking for "app"
    // with ".lock" gets a path ending in "app-1000.lock".
    if (std::string runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return JoinPath(runtime, name) + std::string(extension);
    }
    // The temporary folder is shared: the name carries the user.
    return JoinPath(GetTempFolder(), name) + "-" + std::to_string(::geteuid()) +
           std::string(extension);
}

std::string GetCommonFilesFolder() {
    const std::string data = GetDataHome();
    // Empty when neither XDG_DATA_HOME nor HOME holds an absolute path, so no folder relative to
    // the working directory is ever given.
    return data.empty() ? std::string() : JoinPath(data, "Common Files");
}
