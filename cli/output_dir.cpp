#include "cli/output_dir.h"

#include <stdexcept>

#include "core/platform.h"
#include "core/text.h"

namespace velmora::cli {

std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below) {
  std::string base = dir;
  if (base.empty() || !platform::IsPathSeparator(base.back())) base += '/';
  std::vector<std::string> dirs;
  dirs.reserve(below.size());
  for (const std::string& folders : below) dirs.push_back(base + folders);
  return dirs;
}

bool MakeFolders(const std::string& dir, std::string* error) {
  // Every prefix that ends just before a separator, from the top down; the first one may be the
  // root or a drive, which are there already.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && !platform::IsPathSeparator(dir[i])) continue;
    if (platform::IsPathSeparator(dir[i - 1])) continue;
    const std::string folder = dir.substr(0, i);
    if (platform::IsDirectory(folder)) continue;
    std::string reason;
    if (!platform::MakeDirectory(folder, &reason)) {
      if (error) *error = "Cannot create folder \"" + folder + "\". " + reason;
      return false;
    }
  }
  return true;
}

void FolderMakingStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string error;
  if (!MakeFolders(Directory(path), &error)) throw std::runtime_error(error);
  files_.ReplaceFile(path, bytes);
}

bool FolderMakingStore::CopyNewFile(const std::string& from, const std::string& to) {
  return MakeFolders(Directory(to), nullptr) && files_.CopyNewFile(from, to);
}

}  // namespace velmora::cli
