#include "resources/SiteHosts.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {
// A host name override is taken only when it is a plain host name.
bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string HostFromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && IsPlainHost(value)) {
        return value;
    }
    return fallback;
}
}  // namespace

std::string GetPortalHost() {
    return HostFromEnv("ZEL_PORTAL_HOST", kDefaultPortalHost);
}
std::string GetSearchHost() {
    return HostFromEnv("ZEL_SEARCH_HOST", kDefaultSearchHost);
}
std::string GetForumHost() {
    return HostFromEnv("ZEL_FORUM_HOST", kDefaultForumHost);
}

std::string GetPortalSiteRoot() {
    return "http://" + GetPortalHost();
}

std::optional<CServerEndpoint> ParseServerEndpoint(std::string_view text) {
    size_t colon = text.rfind(':');
    std::string_view host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (!IsPlainHost(host)) {
        return std::nullopt;
    }
    uint16_t port = kUpdateServerPort;
    if (colon != std::string_view::npos) {
        std::string_view digits = text.substr(colon + 1);
        unsigned parsed = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (ec != std::errc() || end != digits.data() + digits.size() || parsed == 0 ||
            parsed > 65535) {
            return std::nullopt;
        }
        port = static_cast<uint16_t>(parsed);
    }
    return CServerEndpoint{std::string(host), port};
}

CServerEndpoint GetUpdateServerEndpoint(std::string_view profile_setting) {
    if (const char* value = std::getenv("ZEL_UPDATE_SERVER")) {
        if (auto endpoint = ParseServerEndpoint(value)) {
            return *endpoint;
        }
    }
    if (!profile_setting.empty()) {
        if (auto endpoint = ParseServerEndpoint(profile_setting)) {
            return *endpoint;
        }
    }
    return CServerEndpoint{kDefaultUpdateHost, kUpdateServerPort};
}
