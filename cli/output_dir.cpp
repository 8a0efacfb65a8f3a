#include "cli/output_dir.h"

#include "core/failure.h"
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

bool MakeFolders(const std::string& dir, std::string* folder_failed, std::string* reason) {
  // Every prefix that ends just before a separator, from the top down; the first one may be the
  // root or a drive, which are there already.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && !platform::IsPathSeparator(dir[i])) continue;
    if (platform::IsPathSeparator(dir[i - 1])) continue;
    const std::string folder = dir.substr(0, i);
    if (platform::IsDirectory(folder)) continue;
    if (!platform::MakeDirectory(folder, reason)) {
      if (folder_failed) *folder_failed = folder;
      return false;
    }
  }
  return true;
}

namespace {

void MakeFoldersFor(const std::string& path) {
  std::string folder, reason;
  if (!MakeFolders(Directory(path), &folder, &reason)) {
    throw Failure(folder, "Cannot create folder. " + reason);
  }
}

}  // namespace

void FolderMakingStore::WriteOutput(const std::string& path, const Output& output,
                                    const std::string& source) {
  MakeFoldersFor(path);
  ForwardingFileStore::WriteOutput(path, output, source);
}

bool FolderMakingStore::CopyNewFile(const std::string& from, const std::string& to) {
  return MakeFolders(Directory(to), nullptr, nullptr) && ForwardingFileStore::CopyNewFile(from, to);
}

}  // namespace velmora::cli
