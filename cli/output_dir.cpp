#include "cli/output_dir.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora::cli {

std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below) {
  const std::string base = platform::AsFolder(dir);
  std::vector<std::string> dirs;
  dirs.reserve(below.size());
  for (const std::string& folders : below) dirs.push_back(base + folders);
  return dirs;
}

platform::Result<void> MakeFolders(const std::string& dir) {
  // Every prefix that ends just before a separator, from the top down; the first one may be the
  // root or a drive, which are there already.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && !platform::IsPathSeparator(dir[i])) continue;
    if (platform::IsPathSeparator(dir[i - 1])) continue;
    const std::string folder = dir.substr(0, i);
    if (platform::IsDirectory(folder)) continue;
    platform::Result<void> made = platform::MakeDirectory(folder);
    if (!made) return made;
  }
  return {};
}

namespace {

void MakeFoldersFor(const std::string& path) {
  OrThrow(MakeFolders(Directory(path)));
}

}  // namespace

bool FolderMakingStore::WriteOutput(const std::string& path, const Output& output,
                                    const std::string& source) {
  MakeFoldersFor(path);
  return ForwardingFileStore::WriteOutput(path, output, source);
}

bool FolderMakingStore::CopyNewFile(const std::string& from, const std::string& to) {
  return MakeFolders(Directory(to)) && ForwardingFileStore::CopyNewFile(from, to);
}

}  // namespace velmora::cli
