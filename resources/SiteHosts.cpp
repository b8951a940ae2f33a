#include "resources/SiteHosts.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "manifest/ProfileReader.h"
#include "plinth/core/Paths.h"

namespace {

// One host setting: its environment variable, its profile key, its default.
struct CHostSetting {
    const char* env;
    const char* key;
    const char* fallback;
    bool https_allowed = false;  // may be named as "https://host[:port]"
};
constexpr CHostSetting kPortal{"ZEL_PORTAL_HOST", "PortalHost", kDefaultPortalHost};
constexpr CHostSetting kSearch{"ZEL_SEARCH_HOST", "SearchHost", kDefaultSearchHost};
constexpr CHostSetting kForum{"ZEL_FORUM_HOST", "ForumHost", kDefaultForumHost};
constexpr CHostSetting kUpdate{"ZEL_UPDATE_SERVER", "UpdateServer", kDefaultUpdateHost, true};

// A DNS host name (labels of letters, digits and inner hyphens, at most 63
// bytes each, 253 in all) or a dotted IPv4 address, which has that form too.
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    size_t start = 0;
    // Splits at each dot, so a leading, trailing or doubled dot yields an empty label and fails.
    // For example, "a.b." reaches start 4 == size, and the last label is empty.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return true;
}

// The profile as it was when first asked for: the hosts are settings of the
// program's run, read once rather than at every link and address.
const CProfileFile& AppProfile() {
    // A function-local static, so it is loaded on the first call only and kept for the rest of the
    // run.
    static const CProfileFile profile = CProfileFile::Load(GetAppProfilePath());
    return profile;
}

constexpr std::string_view kHttpsPrefix = "https://";

// A value of the setting: "host[:port]", or for the update server also with
// "https://" before it.
std::optional<CHostAndPort> ParseSetting(const CHostSetting& setting, std::string_view text) {
    if (setting.https_allowed && text.starts_with(kHttpsPrefix)) {
        auto parsed = ParseHostAndPort(text.substr(kHttpsPrefix.size()));
        if (parsed) {
            parsed->https = true;
        }
        return parsed;
    }
    return ParseHostAndPort(text);
}

// The first acceptable value of a setting.
CHostAndPort Choose(const CHostSetting& setting, const CProfileFile& profile) {
    // An unset variable falls through to the profile, and so does a set but refused one.
    if (const char* env = std::getenv(setting.env)) {
        if (auto parsed = ParseSetting(setting, env)) {
            return *parsed;
        }
    }
    if (profile.HasKey(kSitesProfileSection, setting.key)) {
        if (auto parsed =
                ParseSetting(setting, profile.GetString(kSitesProfileSection, setting.key, ""))) {
            return *parsed;
        }
    }
    // The default carries no port, and https keeps its false default.
    return {setting.fallback, std::nullopt};
}

std::string HostText(const CHostSetting& setting) {
    CHostAndPort chosen = Choose(setting, AppProfile());
    const std::string scheme = chosen.https ? std::string(kHttpsPrefix) : std::string();
    return scheme + (chosen.port ? chosen.host + ":" + std::to_string(*chosen.port) : chosen.host);
}

}  // namespace

std::optional<CHostAndPort> ParseHostAndPort(std::string_view text) {
    CHostAndPort out;
    // The first colon splits host from port, so "h:1:2" leaves "1:2", where from_chars stops short
    // of the end, and the value is refused.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        std::string_view digits = text.substr(colon + 1);
        unsigned port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // Refuses "h:" (no digits), "h:8x" (trailing text), "h:0" and "h:70000". Parsing into
        // unsigned before the range check keeps large values from wrapping when narrowed to
        // uint16_t.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            port == 0 || port > 65535) {
            return std::nullopt;
        }
        out.port = static_cast<uint16_t>(port);
        text = text.substr(0, colon);
    }
    if (!IsHostName(text)) {
        return std::nullopt;
    }
    out.host = std::string(text);
    return out;
}

std::string GetAppProfilePath() {
    return GetProfilePath(kProfileOrganisation, kClientProgramName);
}

std::string GetPortalHost() {
    return HostText(kPortal);
}
std::string GetSearchHost() {
    return HostText(kSearch);
}
std::string GetForumHost() {
    return HostText(kForum);
}

std::string GetPortalSiteRoot() {
    return "http://" + GetPortalHost();
}

CServerEndpoint GetUpdateServerEndpoint() {
    // Read afresh at each procedure: an operator may point the running
    // client at another server.
    CHostAndPort chosen = Choose(kUpdate, CProfileFile::Load(GetAppProfilePath()));
    // A setting without a port takes kUpdateServerPort.
    return {chosen.host, chosen.port.value_or(kUpdateServerPort), chosen.https};
}

std::optional<CServerEndpoint> ParseServerEndpoint(std::string_view text) {
    auto parsed = ParseSetting(kUpdate, text);
    if (!parsed) {
        return std::nullopt;
    }
    return CServerEndpoint{parsed->host, parsed->port.value_or(kUpdateServerPort), parsed->https};
}

std::string CServerEndpoint::Address() const {
    // With https the port is always written, even the default one; without it only the host is
    // given.
    return https ? std::string(kHttpsPrefix) + host + ":" + std::to_string(port) : host;
}

std::vector<std::string> CheckSiteHostSettings() {
    std::vector<std::string> lines;
    for (const CHostSetting* setting : {&kPortal, &kSearch, &kForum, &kUpdate}) {
        // The host named as the replacement is HostText's choice, which reads the cached profile.
        auto refuse = [&](const std::string& source, const std::string& value) {
            lines.push_back(source + "=\"" + value + "\" is not a host name or host:port; using " +
                            HostText(*setting));
        };
        // Only a set variable that fails to parse is reported; an unset one is passed over.
        if (const char* env = std::getenv(setting->env); env && !ParseSetting(*setting, env)) {
            refuse(setting->env, env);
        }
        const CProfileFile& profile = AppProfile();
        // Checked apart from the environment, so a refused profile value is reported even when a
        // valid variable overrides it.
        if (profile.HasKey(kSitesProfileSection, setting->key)) {
            std::string value = profile.GetString(kSitesProfileSection, setting->key, "");
            if (!ParseSetting(*setting, value)) {
                refuse(GetAppProfilePath() + " [" + kSitesProfileSection + "] " + setting->key,
                       value);
            }
        }
    }
    return lines;
}

void ReportRefusedSiteHosts() {
    for (const std::string& line : CheckSiteHostSettings()) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}
