#include "platform/files.h"
#include "platform/names.h"

namespace velmora::platform {

Result<void> MakeFolders(const std::string& dir) {
  // Every prefix that ends just before a separator, from the top down; the first one may be the
  // root or a drive, which are there already.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && !IsPathSeparator(dir[i])) continue;
    if (IsPathSeparator(dir[i - 1])) continue;
    const std::string folder = dir.substr(0, i);
    if (IsDirectory(folder)) continue;
    Result<void> made = MakeDirectory(folder);
    if (!made) return made;
  }
  return {};
}

}  // namespace velmora::platform
