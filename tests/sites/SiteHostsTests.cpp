// The service's hosts: what a host setting may hold, and the environment's
// settings over the defaults. (The profile's settings are read once per
// process; the zel-store tests try them with real processes.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "resources/SiteHosts.h"
#include "tests/support/TempFolder.h"

namespace {

using ScopedEnv = zel_test::CScopedEnv;

TEST(SiteHosts, HostSettingIsAHostNameWithAnOptionalPort) {
    // 63 characters is the longest label accepted; 64 is refused below.
    const std::string label63(63, 'a');
    // Three 63-character labels, three dots and 61 characters: 189 + 3 + 61 = 253, the longest
    // name accepted. One more character is refused.
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;  // 0: none
    };
    // The port must be 1 to 65535, in plain digits with no sign. Refused: brackets, a scheme or
    // path, a second colon, an empty label, and a label that starts or ends with '-'.
    const Case cases[] = {
        {"portal.example.org", true, "portal.example.org", 0},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"localhost:1", true, "localhost", 1},
        {"h-1.example:65535", true, "h-1.example", 65535},
        {label63 + ".x", true, label63 + ".x", 0},
        {name253, true, name253, 0},
        {"h:65536", false, "", 0},
        {"h:0", false, "", 0},
        {"h:", false, "", 0},
        {"h:80x", false, "", 0},
        {"h:+80", false, "", 0},
        {":80", false, "", 0},
        {"", false, "", 0},
        {"bad host", false, "", 0},
        {"a..b", false, "", 0},
        {".a", false, "", 0},
        {"a.", false, "", 0},
        {"-a.b", false, "", 0},
        {"a-.b", false, "", 0},
        {"http://x", false, "", 0},
        {"x/y", false, "", 0},
        {"[::1]:80", false, "", 0},
        {"a:1:2", false, "", 0},
        {std::string(64, 'a') + ".x", false, "", 0},
        {name253 + "b", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ParseHostAndPort(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->host, c.host);
            // value_or(0) matches the table's use of 0 for no port.
            EXPECT_EQ(parsed->port.value_or(0), c.port);
        }
    }
}

// No profile: the profile is read once, at the first use.
constexpr const char* kNoConfig = "/nonexistent-zel-config";

TEST(SiteHosts, EnvironmentTakesHostAndPort) {
    // Points the profile lookup at a folder that does not exist, so only the environment and the
    // defaults count.
    ScopedEnv config("XDG_CONFIG_HOME", kNoConfig);
    ScopedEnv portal("ZEL_PORTAL_HOST", "127.0.0.1:8080");
    ScopedEnv search("ZEL_SEARCH_HOST", "so.example.org");
    ScopedEnv forum("ZEL_FORUM_HOST", "localhost:1981");
    ScopedEnv update("ZEL_UPDATE_SERVER", "127.0.0.1:2000");
    EXPECT_EQ(GetPortalSiteRoot(), "http://127.0.0.1:8080");
    EXPECT_EQ(GetSearchHost(), "so.example.org");
    EXPECT_EQ(GetForumHost(), "localhost:1981");
    // The update server's setting is split into host and numeric port.
    CServerEndpoint endpoint = GetUpdateServerEndpoint();
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 2000);
    // All four settings are valid, so there is nothing to report.
    EXPECT_TRUE(CheckSiteHostSettings().empty());
}

TEST(SiteHosts, RefusedValueIsReportedAndTheDefaultKept) {
    ScopedEnv config("XDG_CONFIG_HOME", kNoConfig);
    ScopedEnv portal("ZEL_PORTAL_HOST", "portal example");
    ScopedEnv search("ZEL_SEARCH_HOST", "so.example.org:99999");
    // nullptr unsets the variable. An absent setting falls back to the default without a report,
    // which is why only three messages are expected.
    ScopedEnv forum("ZEL_FORUM_HOST", nullptr);
    ScopedEnv update("ZEL_UPDATE_SERVER", "update:x");
    EXPECT_EQ(GetPortalHost(), kDefaultPortalHost);
    EXPECT_EQ(GetSearchHost(), kDefaultSearchHost);
    EXPECT_EQ(GetForumHost(), kDefaultForumHost);
    EXPECT_EQ(GetUpdateServerEndpoint().host, kDefaultUpdateHost);
    EXPECT_EQ(GetUpdateServerEndpoint().port, kUpdateServerPort);
    // Each message quotes the refused value and names the default used instead, in the order
    // portal, search, update.
    const std::vector<std::string> expected = {
        "ZEL_PORTAL_HOST=\"portal example\" is not a host name or host:port; using "
        "portal.zhixingxia.example",
        "ZEL_SEARCH_HOST=\"so.example.org:99999\" is not a host name or host:port; using "
        "search.zhixingxia.example",
        "ZEL_UPDATE_SERVER=\"update:x\" is not a host name or host:port; using "
        "update.zhixingxia.example",
    };
    EXPECT_EQ(CheckSiteHostSettings(), expected);
}

// The update server alone may be named with https://; the web hosts may not.
TEST(SiteHosts, TheUpdateServerMayBeNamedWithHttps) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;  // what the log-in is given
        uint16_t port;
    };
    const Case cases[] = {
        {"https://update.example.org", true, "https://update.example.org:1980", 1980},
        {"https://127.0.0.1:8443", true, "https://127.0.0.1:8443", 8443},
        {"https://127.0.0.1:65535", true, "https://127.0.0.1:65535", 65535},
        {"https://127.0.0.1:65536", false, "", 0},
        {"https://", false, "", 0},
        {"https://a/b", false, "", 0},
        {"http://127.0.0.1", false, "", 0},
        {"HTTPS://127.0.0.1", false, "", 0},
        {"127.0.0.1:2000", true, "127.0.0.1", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseServerEndpoint(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->Address(), c.address);
            EXPECT_EQ(parsed->port, c.port);
        }
    }
    ScopedEnv config("XDG_CONFIG_HOME", kNoConfig);
    ScopedEnv portal("ZEL_PORTAL_HOST", "https://portal.example.org");
    ScopedEnv update("ZEL_UPDATE_SERVER", "https://127.0.0.1:8443");
    EXPECT_EQ(GetUpdateServerEndpoint().Address(), "https://127.0.0.1:8443");
    EXPECT_EQ(GetPortalHost(), kDefaultPortalHost);
    EXPECT_EQ(CheckSiteHostSettings().size(), 1u);
}

}  // namespace
