#pragma once
// The service's hosts. Each has a built-in default under the reserved
// ".example" domain and can be overridden by the operator through the
// environment (ZEL_PORTAL_HOST, ZEL_SEARCH_HOST, ZEL_FORUM_HOST,
// ZEL_UPDATE_SERVER=host:port).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kDefaultPortalHost = "portal.zhixingxia.example";
inline constexpr const char* kDefaultSearchHost = "search.zhixingxia.example";
inline constexpr const char* kDefaultForumHost = "bbs.zhixingxia.example";
inline constexpr const char* kDefaultUpdateHost = "update.zhixingxia.example";
inline constexpr uint16_t kUpdateServerPort = 1980;

std::string GetPortalHost();
std::string GetSearchHost();
std::string GetForumHost();

// "http://" and the portal host, without a path or trailing slash: the root
// that article links and the navigation addresses are built on.
std::string GetPortalSiteRoot();

struct CServerEndpoint {
    std::string host;
    uint16_t port = kUpdateServerPort;
};
// "host" or "host:port" (a plain host name or address, a port 1..65535); no
// value when the text is anything else.
std::optional<CServerEndpoint> ParseServerEndpoint(std::string_view text);
// The update server: ZEL_UPDATE_SERVER when it is set and well-formed, else
// the setting from the application profile when it is well-formed, else the
// built-in default.
CServerEndpoint GetUpdateServerEndpoint(std::string_view profile_setting = {});
