#include "batch/collect.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "batch/batch.h"
#include "core/failure.h"
#include "core/text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowUnreadable(const fs::path& dir, const std::error_code& ec) {
  throw Failure(dir.string(), "Cannot read directory. " + ec.message());
}
[[noreturn]] void ThrowUnreadableEntry(const fs::path& entry, const std::error_code& ec) {
  throw Failure(entry.string(), "Cannot read directory entry. " + ec.message());
}

struct Collected {
  std::vector<std::string>& files;
  std::vector<std::string>* below;
  const std::string& skip_folder;
};

bool IsSkipped(const fs::path& dir, const std::string& skip_folder) {
  std::error_code ec;
  return !skip_folder.empty() && fs::equivalent(dir, skip_folder, ec);
}

void CollectFolder(const fs::path& dir, const std::string& inside, Collected& out) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) ThrowUnreadable(dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    // A link is judged by itself here, so a link to a folder is neither entered nor taken.
    const fs::file_status own = it->symlink_status(entry_ec);
    if (entry_ec) ThrowUnreadableEntry(it->path(), entry_ec);
    if (fs::is_directory(own)) {
      folders.push_back(name);
    } else if (IsMapFileName(name)) {
      const fs::file_status target = it->status(entry_ec);
      // A link to nothing is no map; any other entry that cannot be looked at is reported.
      if (entry_ec && !(fs::is_symlink(own) && entry_ec == std::errc::no_such_file_or_directory)) {
        ThrowUnreadableEntry(it->path(), entry_ec);
      }
      if (fs::is_regular_file(target)) files.push_back(name);
    }
  }
  if (ec) ThrowUnreadable(dir, ec);
  // std::string compares as unsigned bytes.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) {
    out.files.push_back((dir / name).string());
    if (out.below) out.below->push_back(inside);
  }
  for (const std::string& name : folders) {
    if (IsSkipped(dir / name, out.skip_folder)) continue;
    CollectFolder(dir / name, inside + name + "/", out);
  }
}

}  // namespace

bool IsMapFileName(const std::string& name) {
  if (Left(name, 3) == "KW_") return false;
  // The maps are the files the batch has a converter for.
  return FindConverter(LowerCase(Extension(name))) != nullptr;
}

std::vector<std::string> CollectBatchFiles(const std::vector<std::string>& paths, bool recursive,
                                           const std::string& skip_folder,
                                           std::vector<std::string>* below) {
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!recursive && fs::is_directory(path, ec)) {
      throw FolderNotTaken(path +
                           " is a directory (use -r to convert the maps in it and below it)");
    }
  }
  std::vector<std::string> files;
  Collected out{files, below, skip_folder};
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      CollectFolder(fs::path(path), "", out);
    } else {
      files.push_back(path);
      if (below) below->emplace_back();
    }
  }
  return files;
}

}  // namespace velmora
