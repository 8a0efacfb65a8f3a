#pragma once
// A user's settings: texts under a group and a key ("batch", "keep_going"), and where they are
// kept: on Windows the registry under HKEY_CURRENT_USER\Software\Velmora (a group a key, a key a
// string value), elsewhere the INI file at SettingsFilePath($XDG_CONFIG_HOME, $HOME). The INI
// form is plain text work every system can run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velmora::platform {

struct SettingValue {
  std::string group;
  std::string key;
  std::string text;
};

class Settings {
 public:
  virtual ~Settings() = default;
  // Where they are kept, as a person would look for them (a file's path, a registry key).
  virtual std::string Where() const = 0;
  // The text under group/key: none when nothing is there; an error when something is there that
  // cannot be read (a file that cannot be read, a registry value that is not a string).
  virtual Result<std::optional<std::string>> Read(const std::string& group,
                                                  const std::string& key) = 0;
  // Stores the values; whatever else is kept there stays as it is.
  virtual Result<void> Write(const std::vector<SettingValue>& values) = 0;
};

// The settings of the user the program runs as.
std::unique_ptr<Settings> UserSettings();

// Settings in the INI file at path: "[group]" lines, each followed by its "key=text" lines. A
// text is taken without the blanks around it; a backslash in it stands before "\", "n", "r", "t"
// or "s" for a backslash, a line feed, a carriage return, a tab or a space. Lines beginning with
// ';' or '#' are comments. The file and its folders are made when first written, and it is
// written whole or not at all, with the groups and keys it held kept in their order.
std::unique_ptr<Settings> IniFileSettings(const std::string& path);

// Where a system that keeps its users' settings in a file keeps Velmora's:
// xdg_config_home/velmora/velmora.ini, with home/.config in place of an xdg_config_home that is
// not given or not absolute (the XDG rule); empty when there is neither.
std::string SettingsFilePath(const char* xdg_config_home, const char* home);

}  // namespace velmora::platform
