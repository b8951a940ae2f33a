#include "client/frame/Profile.h"

#include "resources/gui/ResourceIds.h"

std::unique_ptr<QSettings> OpenAppProfile() {
    const QString key = QString::fromUtf8(res::kProfileKey.data(), res::kProfileKey.size());
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, key,
                                       QStringLiteral("ZELClient"));
}
