/*
 * Builds the user's settings from XDG_CONFIG_HOME and HOME, each null when unset.
 */
#include <cstdlib>

#include "platform/settings.h"

namespace velmora::platform {

std::unique_ptr<Settings> UserSettings() {
  return IniFileSettings(SettingsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}

}  // namespace velmora::platform
