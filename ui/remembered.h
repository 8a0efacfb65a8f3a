#pragma once
// What a window remembers between runs in the user's settings (platform::UserSettings): the
// options of File > Options and the Open dialog's last folder, under the same groups, keys and
// texts on every system:
//   batch/keep_going  true or false          batch/question  ask, ok or cancel
//   batch/output_dir  a folder, empty: none  batch/replace   true or false
//   batch/update      true or false          open/last_folder  a folder
//   tables/files      the tables files of File > Tables, in their order, one a line

#include <string>
#include <vector>

#include "platform/settings.h"
#include "ui/options.h"

namespace velmora::ui {

struct Remembered {
  WindowOptions options;
  std::string last_folder;  // empty: none yet
  std::vector<std::string> tables_files;
  // One line for each value that could not be read and was taken as its default.
  std::vector<std::string> problems;
};

// What settings hold; a value missing is its default without a word.
Remembered ReadRemembered(platform::Settings& settings);

// Stores the options, or the last folder of the Open dialog.
platform::Result<void> RememberOptions(platform::Settings& settings, const WindowOptions& options);
platform::Result<void> RememberLastFolder(platform::Settings& settings, const std::string& folder);
// Stores the tables files of File > Tables.
platform::Result<void> RememberTablesFiles(platform::Settings& settings,
                                           const std::vector<std::string>& paths);

}  // namespace velmora::ui
