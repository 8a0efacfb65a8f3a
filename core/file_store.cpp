#include "core/file_store.h"

#include <exception>

#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {

std::string TemporaryNameFor(const std::string& path) {
  return Directory(path) + "." + FileName(path) + "." + platform::RandomSuffix() + ".tmp";
}

std::optional<platform::FileStamp> FileStore::StampOf(const std::string&) {
  return std::nullopt;
}

std::optional<platform::FileStamp> DiskFileStore::StampOf(const std::string& path) {
  platform::FileStamp stamp;
  if (!platform::StampFile(path, &stamp)) return std::nullopt;
  return stamp;
}

std::string DiskFileStore::ReadFile(const std::string& path) {
  return platform::ReadWholeFile(path);
}

bool DiskFileStore::IsFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

void DiskFileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string error;
  std::string temp;
  // A name taken meanwhile by someone else is simply tried again with another suffix.
  for (int attempt = 0;; ++attempt) {
    temp = TemporaryNameFor(path);
    if (platform::WriteNewFile(temp, bytes, &error)) break;
    if (attempt < 16 && platform::PathExists(temp)) continue;
    throw Failure(path, "Cannot create file. " + error);
  }
  if (!platform::RenameOver(temp, path, &error)) {
    platform::RemoveFile(temp);
    throw Failure(path, "Cannot create file. " + error);
  }
}

bool DiskFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  try {
    const std::string bytes = platform::ReadWholeFile(from);
    return platform::WriteNewFile(to, bytes, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmora
