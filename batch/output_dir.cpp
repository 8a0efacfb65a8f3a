#include "batch/output_dir.h"

#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {

std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below) {
  const std::string base = platform::AsFolder(dir);
  std::vector<std::string> dirs;
  dirs.reserve(below.size());
  for (const std::string& folders : below) dirs.push_back(base + folders);
  return dirs;
}

namespace {

void MakeFoldersFor(const std::string& path) {
  platform::MakeFolders(Directory(path)).value();
}

}  // namespace

void FolderMakingStore::WriteOutput(const std::string& path, const Output& output,
                                    const std::string& source) {
  MakeFoldersFor(path);
  ForwardingFileStore::WriteOutput(path, output, source);
}

bool FolderMakingStore::CopyNewFile(const std::string& from, const std::string& to) {
  return platform::MakeFolders(Directory(to)) && ForwardingFileStore::CopyNewFile(from, to);
}

}  // namespace velmora
