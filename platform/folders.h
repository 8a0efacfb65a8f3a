#pragma once
// Listing a folder.

#include <string>
#include <vector>

#include "platform/result.h"

namespace velmora::platform {

// One entry of a folder, judged by itself: a link (on Windows any reparse point: symbolic link,
// junction, mount point) to a folder is Other, so that a walk never enters it; a link to a
// regular file is File, a link to nothing Other.
struct FolderEntry {
  enum class Kind { File, Folder, Other };
  std::string name;
  Kind kind = Kind::Other;
  // Why the entry itself, or the file a link entry points to, could not be looked at (the kind
  // is Other then); empty when it could.
  std::string own_problem;
  std::string target_problem;
};
// The entries of folder ("." and ".." left out), in the order the system gives them; fails naming
// the folder when it cannot be read. In a big folder the entries may be looked at on up to
// max_threads threads at once, the caller's own included (0: as many as pay).
Result<std::vector<FolderEntry>> ListFolder(const std::string& folder, unsigned max_threads = 0);

// The names of the regular files in folder, links to one included, from one reading of the folder:
// the system tells most entries' kind with their names, and only an entry it does not (a link, a
// file system that keeps no kinds) is looked at on its own. False when the folder cannot be read,
// or when the names on the disk may differ from the names the files are asked for by (Windows,
// with its short names): then ask for each file.
bool ListFileNames(const std::string& folder, std::vector<std::string>* names);

}  // namespace velmora::platform
