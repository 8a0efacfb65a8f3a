#include "batch/collect.h"

#include <algorithm>

#include "batch/batch.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {
namespace {

void CollectFolder(const std::string& dir, std::vector<std::string>& out) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const platform::FolderEntry& entry : platform::ListFolder(dir)) {
    const auto unreadable = [&](const std::string& reason) {
      throw Failure(platform::JoinPath(dir, entry.name), "Cannot read directory entry. " + reason);
    };
    if (!entry.own_problem.empty()) unreadable(entry.own_problem);
    // A link is judged by itself here, so a link to a folder is neither entered nor taken.
    if (entry.kind == platform::FolderEntry::Kind::Folder) {
      folders.push_back(entry.name);
    } else if (IsMapFileName(entry.name)) {
      // A link to nothing is no map; a link whose file cannot be looked at is reported.
      if (!entry.target_problem.empty()) unreadable(entry.target_problem);
      if (entry.kind == platform::FolderEntry::Kind::File) files.push_back(entry.name);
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
      throw FolderNotTaken(path +
                           " is a directory (use -r to convert the maps in it and below it)");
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

}  // namespace velmora
