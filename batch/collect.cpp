#include "batch/collect.h"

#include <algorithm>

#include "batch/batch.h"
#include "core/converted.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {
namespace {

struct Collected {
  std::vector<std::string>& files;
  std::vector<std::string>* below;
  const std::string& skip_folder;
  std::vector<FileError>* unreadable;
  unsigned threads;  // the most threads a folder's entries are looked at on (0: as many as pay)

  // A folder or entry that cannot be read: told about and passed over, or the end of it all.
  void CannotRead(const Failure& failure) const {
    if (unreadable == nullptr) throw failure;
    unreadable->push_back(FailedWith(failure));
  }
};

bool IsSkipped(const std::string& dir, const std::string& skip_folder) {
  if (skip_folder.empty()) return false;
  const std::string key = platform::SameFileKey(dir);
  return !key.empty() && key == platform::SameFileKey(skip_folder);
}

void CollectFolder(const std::string& dir, const std::string& inside, Collected& out) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<platform::FolderEntry> entries;
  try {
    entries = OrThrow(platform::ListFolder(dir, out.threads));
  } catch (const Failure& failure) {
    // A folder found inside that was removed before it was read is no folder now.
    if (!inside.empty() && !platform::PathExists(dir)) return;
    out.CannotRead(failure);
    return;
  }
  for (const platform::FolderEntry& entry : entries) {
    const auto unreadable = [&](const std::string& reason) {
      const std::string path = platform::JoinPath(dir, entry.name);
      out.CannotRead(Failure(path, "Cannot read directory entry. " + reason));
    };
    if (!entry.own_problem.empty()) {
      unreadable(entry.own_problem);
      continue;
    }
    // A link is judged by itself here, so a link to a folder is neither entered nor taken.
    if (entry.kind == platform::FolderEntry::Kind::Folder) {
      folders.push_back(entry.name);
    } else if (IsMapFileName(entry.name)) {
      // A link to nothing is no map; a link whose file cannot be looked at is reported.
      if (!entry.target_problem.empty()) {
        unreadable(entry.target_problem);
        continue;
      }
      if (entry.kind == platform::FolderEntry::Kind::File) files.push_back(entry.name);
    }
  }
  // std::string compares as unsigned bytes.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) {
    out.files.push_back(platform::JoinPath(dir, name));
    if (out.below) out.below->push_back(inside);
  }
  for (const std::string& name : folders) {
    const std::string folder = platform::JoinPath(dir, name);
    if (IsSkipped(folder, out.skip_folder)) continue;
    CollectFolder(folder, platform::AsFolder(inside + name), out);
  }
}

}  // namespace

bool IsMapFileName(const std::string& name) {
  if (HasConvertedPrefix(name)) return false;
  // The maps are the files the batch has a converter for.
  return FindConverter(LowerCase(Extension(name))) != nullptr;
}

std::vector<std::string> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive,
                                           const std::string& skip_folder,
                                           std::vector<std::string>* below,
                                           std::vector<FileError>* unreadable, unsigned threads) {
  for (const std::string& path : paths) {
    if (!recursive && platform::IsDirectory(path)) {
      throw FolderNotTaken(path +
                           " is a directory (use -r to convert the maps in it and below it)");
    }
  }
  std::vector<std::string> files;
  Collected out{files, below, skip_folder, unreadable, threads};
  for (const std::string& path : paths) {
    if (platform::IsDirectory(path)) {
      CollectFolder(path, "", out);
    } else {
      files.push_back(path);
      if (below) below->emplace_back();
    }
  }
  return files;
}

}  // namespace velmora
