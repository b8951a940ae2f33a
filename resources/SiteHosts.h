#pragma once
// The service's hosts. Each has a built-in default under the reserved
// ".example" domain and can be set by the operator, the first found winning:
//   1. the environment: ZEL_PORTAL_HOST, ZEL_SEARCH_HOST, ZEL_FORUM_HOST,
//      ZEL_UPDATE_SERVER;
//   2. the application profile ($XDG_CONFIG_HOME/Local AppWizard-Generated
//      Applications/ZELClient.ini), section [Sites]: PortalHost, SearchHost,
//      ForumHost, UpdateServer;
//   3. the default.
// Each value is a host name or an IPv4 address, optionally followed by
// ":port" (1-65535); the update server may also be named with "https://"
// before it, and is then reached over TLS with its certificate checked. A value that is not is
// refused: the next source counts, and ReportRefusedSiteHosts says so on stderr.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/ProgramNames.h"  // kUpdateServerPort

inline constexpr const char* kDefaultPortalHost = "portal.zhixingxia.example";
inline constexpr const char* kDefaultSearchHost = "search.zhixingxia.example";
inline constexpr const char* kDefaultForumHost = "bbs.zhixingxia.example";
inline constexpr const char* kDefaultUpdateHost = "update.zhixingxia.example";

// The profile section that holds the hosts.
inline constexpr const char* kSitesProfileSection = "Sites";

// Each is "host" or "host:port".
std::string GetPortalHost();
std::string GetSearchHost();
std::string GetForumHost();

// "http://" and the portal host, without a path or trailing slash: the root
// that article links and the navigation addresses are built on.
std::string GetPortalSiteRoot();

struct CServerEndpoint {
    std::string host;
    uint16_t port = kUpdateServerPort;
    bool https = false;  // named as "https://host[:port]": TLS, the certificate checked

    // The address the remote-command library logs in to: the host, or the
    // whole "https://host:port".
    std::string Address() const;
};
// The update server.
CServerEndpoint GetUpdateServerEndpoint();

// A host setting read as "host" or "host:port"; no value when it is neither.
struct CHostAndPort {
    std::string host;
    std::optional<uint16_t> port;
    bool https = false;
};
std::optional<CHostAndPort> ParseHostAndPort(std::string_view text);
// The update server named as "host", "host:port", "https://host" or
// "https://host:port" (the port defaults to the service's); no value when the
// text is none of these.
std::optional<CServerEndpoint> ParseServerEndpoint(std::string_view text);

// One line for every host setting (environment or profile) that is refused,
// naming where it came from and the host used instead.
std::vector<std::string> CheckSiteHostSettings();
// Writes those lines to stderr; programs call it once at start.
void ReportRefusedSiteHosts();

// The client's profile: the file the [Sites] keys are read from, and where
// the client keeps its window and bars ("<config home>/Local AppWizard-
// Generated Applications/ZELClient.ini").
std::string GetAppProfilePath();
