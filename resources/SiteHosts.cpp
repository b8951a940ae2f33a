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

// A site host may carry a port: "host" or "host:port".
bool IsHostWithPort(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return IsPlainHost(text);
    }
    const std::string_view digits = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return IsPlainHost(text.substr(0, colon)) && ec == std::errc() &&
           end == digits.data() + digits.size() && port >= 1 && port <= 65535;
}

std::string HostFromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && IsHostWithPort(value)) {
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

CServerEndpoint GetUpdateServerEndpoint() {
    CServerEndpoint endpoint{kDefaultUpdateHost, kUpdateServerPort};
    const char* value = std::getenv("ZEL_UPDATE_SERVER");
    if (!value) {
        return endpoint;
    }
    std::string_view text(value);
    size_t colon = text.rfind(':');
    std::string_view host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (!IsPlainHost(host)) {
        return endpoint;
    }
    uint16_t port = kUpdateServerPort;
    if (colon != std::string_view::npos) {
        std::string_view digits = text.substr(colon + 1);
        unsigned parsed = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (ec != std::errc() || end != digits.data() + digits.size() || parsed == 0 ||
            parsed > 65535) {
            return endpoint;
        }
        port = static_cast<uint16_t>(parsed);
    }
    endpoint.host = std::string(host);
    endpoint.port = port;
    return endpoint;
}
