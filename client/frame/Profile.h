#pragma once
// The application profile: an INI file under the user's configuration folder
// ($XDG_CONFIG_HOME), key "Local AppWizard-Generated Applications".

#include <QSettings>
#include <memory>
#include <string_view>

std::unique_ptr<QSettings> OpenAppProfile();

// The update server as "host:port" (or "host" for port 1980), read from the
// profile when ZEL_UPDATE_SERVER is not set (the [Sites] section that holds
// the web hosts too).
inline constexpr std::string_view kUpdateServerProfileKey = "Sites/UpdateServer";
