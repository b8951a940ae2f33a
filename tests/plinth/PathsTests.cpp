// The user's folders after the XDG rules: a variable that is unset, empty or
// relative falls back under $HOME, and a $HOME that is not absolute gives no
// folder at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "plinth/core/Paths.h"
#include "tests/support/TempFolder.h"

using zel_test::CScopedEnv;

namespace {

// "~" in `expected` stands for the folder below $HOME of the function tried.
struct HomeCase {
    // Label streamed after a failed check, so the message names both the function's variable and
    // the case.
    const char* what;
    const char* variable;  // the XDG variable's value; null: unset
    const char* home;      // $HOME; null: unset
    // An empty string here means the function must return no folder at all; it holds no "~", so
    // the loop below leaves it empty.
    std::string expected;
};

// The corner rows: with $HOME at "/" the join gives "/.config" and not "//.config", and with a
// relative variable and a relative $HOME neither source is usable, so the result is empty.
const HomeCase kHomeCases[] = {
    {"an absolute variable is taken", "/srv/u", "/home/u", "/srv/u"},
    {"its trailing slashes are dropped", "/srv/u//", "/home/u", "/srv/u"},
    {"unset falls back", nullptr, "/home/u", "/home/u/~"},
    {"empty falls back", "", "/home/u", "/home/u/~"},
    {"relative falls back", "srv/u", "/home/u", "/home/u/~"},
    {"dot-relative falls back", "./srv", "/home/u", "/home/u/~"},
    {"home's trailing slash", nullptr, "/home/u/", "/home/u/~"},
    {"home at the root", nullptr, "/", "/~"},
    {"no home, no folder", nullptr, nullptr, ""},
    {"relative home, no folder", "rel", "home/u", ""},
    {"an absolute variable needs no home", "/srv/u", nullptr, "/srv/u"},
};

// One getter, with the variable it reads and the folder it falls back to below $HOME.
struct HomeFunction {
    const char* variable;
    std::string below_home;
    std::function<std::string()> get;
};

// Every function is run against every case, 3 × 11 = 33 checks.
TEST(UserFolders, DataConfigAndCacheHomesFollowTheXdgRules) {
    const HomeFunction functions[] = {
        {"XDG_DATA_HOME", ".local/share", GetDataHome},
        {"XDG_CONFIG_HOME", ".config", GetConfigHome},
        {"XDG_CACHE_HOME", ".cache", GetCacheHome},
    };
    for (const HomeFunction& f : functions) {
        for (const HomeCase& c : kHomeCases) {
            // The XDG variable and $HOME are set inside the loop, so each case gets its own pair
            // before the getter runs.
            CScopedEnv variable(f.variable, c.variable);
            CScopedEnv home("HOME", c.home);
            std::string expected = c.expected;
            // For XDG_CACHE_HOME the case "/home/u/~" becomes "/home/u/.cache"; only the first "~"
            // is replaced, and each expected string has at most one.
            if (const size_t tilde = expected.find('~'); tilde != std::string::npos) {
                expected.replace(tilde, 1, f.below_home);
            }
            EXPECT_EQ(f.get(), expected) << f.variable << ": " << c.what;
        }
    }
}

TEST(UserFolders, TheProfileAndTheCommonFilesLieInTheConfigAndDataHomes) {
    CScopedEnv home("HOME", "/home/u");
    {
        // A relative and an empty variable both fall back; the blank in "Org Name" is kept as is
        // in the profile's path.
        CScopedEnv config("XDG_CONFIG_HOME", "relative");
        CScopedEnv data("XDG_DATA_HOME", "");
        EXPECT_EQ(GetProfilePath("Org Name", "App"), "/home/u/.config/Org Name/App.ini");
        EXPECT_EQ(GetCommonFilesFolder(), "/home/u/.local/share/Common Files");
    }
    // Absolute variables are used, with the trailing slash of "/c/" dropped before "/Org/App.ini"
    // is added.
    CScopedEnv config("XDG_CONFIG_HOME", "/c/");
    CScopedEnv data("XDG_DATA_HOME", "/d");
    EXPECT_EQ(GetProfilePath("Org", "App"), "/c/Org/App.ini");
    EXPECT_EQ(GetCommonFilesFolder(), "/d/Common Files");
    // With $HOME unset, an unset config home and a relative data home leave nothing to fall back
    // on, so both paths are empty.
    CScopedEnv no_home("HOME", nullptr);
    CScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    CScopedEnv no_data("XDG_DATA_HOME", "d");
    EXPECT_EQ(GetProfilePath("Org", "App"), "");
    EXPECT_EQ(GetCommonFilesFolder(), "");
}

TEST(UserFolders, RuntimeFilesFallBackToTheTemporaryFolderWithTheUserInTheirName) {
    // The effective user id, as a decimal string, is what the fallback file names carry.
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* what;
        const char* runtime;  // $XDG_RUNTIME_DIR; null: unset
        const char* tmpdir;   // $TMPDIR; null: unset
        std::string dir;
        std::string file;  // of GetRuntimeFilePath("marker", ".event")
    };
    // Only a usable runtime folder gives a bare "marker.event"; in the temporary folder "-<uid>"
    // goes before the extension. An unset or relative $TMPDIR falls to "/tmp", and "/t/" loses its
    // trailing slash.
    const Case cases[] = {
        {"the runtime folder", "/run/user/7/", "/t", "/run/user/7", "/run/user/7/marker.event"},
        {"unset: the temporary folder", nullptr, "/t", "/t", "/t/marker-" + uid + ".event"},
        {"empty", "", "/t/", "/t", "/t/marker-" + uid + ".event"},
        {"relative", "run", "/t", "/t", "/t/marker-" + uid + ".event"},
        {"no temporary folder set", nullptr, nullptr, "/tmp", "/tmp/marker-" + uid + ".event"},
        {"a relative temporary folder", nullptr, "t", "/tmp", "/tmp/marker-" + uid + ".event"},
    };
    for (const Case& c : cases) {
        CScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        CScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetRuntimeDir(), c.dir) << c.what;
        EXPECT_EQ(GetRuntimeFilePath("marker", ".event"), c.file) << c.what;
    }
}

}  // namespace
