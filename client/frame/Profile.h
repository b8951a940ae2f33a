#pragma once
// The application profile: the INI file GetAppProfilePath names, under the
// user's configuration folder.

#include <QSettings>
#include <memory>
#include <string_view>

std::unique_ptr<QSettings> OpenAppProfile();

// The update server as "host:port" (or "host" for port 1980), read from the
// profile when ZEL_UPDATE_SERVER is not set (the [Sites] section that holds
// the web hosts too).
inline constexpr std::string_view kUpdateServerProfileKey = "Sites/UpdateServer";
