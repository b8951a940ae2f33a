/*
 * Opens the application profile as an INI-format QSettings at GetAppProfilePath, owned by the
 * caller.
 */
#include "client/frame/Profile.h"

#include "resources/SiteHosts.h"

std::unique_ptr<QSettings> OpenAppProfile() {
    return std::make_unique<QSettings>(QString::fromStdString(GetAppProfilePath()),
                                       QSettings::IniFormat);
}
