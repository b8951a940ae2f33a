#pragma once
// The application profile: an INI file under the user's configuration folder
// ($XDG_CONFIG_HOME), key "Local AppWizard-Generated Applications".

#include <QSettings>
#include <memory>

std::unique_ptr<QSettings> OpenAppProfile();
