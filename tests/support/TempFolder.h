#pragma once
// Temporary places for a test: a private folder, and an environment
// variable set for the test's duration.

#include <filesystem>
#include <string>
#include <string_view>

namespace zel_test {

// A private temporary folder, removed with everything in it at the end (read-
// only folders left by a test included).
class CTempFolder {
public:
    // The folder's name starts with the prefix.
    explicit CTempFolder(std::string_view prefix = "zel-test");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The folder's path ending with "/", for joining names to.
    std::string Path() const { return m_root.generic_string() + "/"; }

    // Makes data, config, cache and runtime inside the folder and points
    // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR at
    // them.
    void PointXdgInside() const;

private:
    std::filesystem::path m_root;
};

// Sets (or, given null, removes) an environment variable for one test and
// restores it afterwards.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const char* value);
    ~CScopedEnv();
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

}  // namespace zel_test
