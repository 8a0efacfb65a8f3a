/*
 * Names the folders a batch's outputs go to, and makes them only when a write or copy is about to
 * be forwarded.
 */
#include "batch/output_dir.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {

// Entry i belongs to below[i]: with base "out/", an empty entry gives "out/" and "a/" gives
// "out/a/".
std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below) {
  const std::string base = platform::AsFolder(dir);
  std::vector<std::string> dirs;
  dirs.reserve(below.size());
  for (const std::string& folders : below) dirs.push_back(base + folders);
  return dirs;
}

namespace {

void MakeFoldersFor(const std::string& path) {
  OrThrow(platform::MakeFolders(Directory(path)));
}

}  // namespace

bool FolderMakingStore::WriteOutput(const std::string& path, const Output& output,
                                    const std::string& source) {
  MakeFoldersFor(path);
  return ForwardingFileStore::WriteOutput(path, output, source);
}

CopyOutcome FolderMakingStore::CopyNewFile(const std::string& from, const std::string& to) {
  MakeFoldersFor(to);
  return ForwardingFileStore::CopyNewFile(from, to);
}

bool FolderMakingStore::WriteMap(const std::string& path, const Output& output,
                                 const std::string& source, std::vector<SideCopy>& copies,
                                 const Published& published) {
  MakeFoldersFor(path);
  // A copy beside the output needs no second call; the others get their folders before the write
  // is forwarded, so a failure here stops the map before anything is written.
  for (const SideCopy& copy : copies) {
    if (Directory(copy.to) != Directory(path)) MakeFoldersFor(copy.to);
  }
  return ForwardingFileStore::WriteMap(path, output, source, copies, published);
}

}  // namespace velmora
