#include "cli/collect.h"

#include <algorithm>

#include "batch/batch.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora::cli {
namespace {

void CollectFolder(const std::string& dir, std::vector<std::string>& out) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const platform::FolderEntry& entry : platform::ListFolder(dir)) {
    // A link is judged by itself here, so a link to a folder is neither entered nor taken.
    if (entry.kind == platform::FolderEntry::Kind::Folder) {
      folders.push_back(entry.name);
    } else if (entry.kind == platform::FolderEntry::Kind::File && IsMapFileName(entry.name)) {
      files.push_back(entry.name);
    }
  }
  // std::string compares as unsigned bytes.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) out.push_back(platform::JoinPath(dir, name));
  for (const std::string& name : folders) CollectFolder(platform::JoinPath(dir, name), out);
}

}  // namespace

bool IsMapFileName(const std::string& name) {
  if (Left(name, 3) == "KW_") return false;
  // The maps are the files the batch has a converter for.
  return FindConverter(LowerCase(Extension(name))) != nullptr;
}

std::vector<std::string> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive) {
  for (const std::string& path : paths) {
    if (!recursive && platform::IsDirectory(path)) {
      throw UsageError(path + " is a directory (use -r to convert the maps in it and below it)");
    }
  }
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (platform::IsDirectory(path)) {
      CollectFolder(path, files);
    } else {
      files.push_back(path);
    }
  }
  return files;
}

}  // namespace velmora::cli
