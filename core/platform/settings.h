#pragma once
// Where the user's settings are kept: on Windows the registry under
// HKEY_CURRENT_USER\Software\Velmora (a group a key, a key a string value), elsewhere the INI file
// at SettingsFilePath($XDG_CONFIG_HOME, $HOME).

#include <memory>

#include "core/settings.h"

namespace velmora::platform {

// The settings of the user the program runs as.
std::unique_ptr<Settings> UserSettings();

}  // namespace velmora::platform
