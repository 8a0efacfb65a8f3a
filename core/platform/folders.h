#pragma once
// Listing a folder.

#include <string>
#include <vector>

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
// The entries of folder ("." and ".." left out), in the order the system gives them. Throws
// Failure naming the folder when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);

}  // namespace velmora::platform
