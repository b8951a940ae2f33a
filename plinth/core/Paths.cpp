/*
 * Builds paths from the folder helpers: JoinPath adds a slash only when the folder lacks one, and
 * the profile lives under the config home.
 */
#include "plinth/core/Paths.h"

// What the folders of both platforms have in common.

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.ends_with('/')) {
        path += '/';
    }
    return path + std::string(name);
}

std::string GetProfilePath(std::string_view organisation, std::string_view application) {
    const std::string config = GetConfigHome();
    if (config.empty()) {
        return {};
    }
    return JoinPath(config, organisation) + "/" + std::string(application) + ".ini";
}
