#include "core/file_store.h"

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
  const platform::Result<platform::FileStamp> stamp = platform::StampFile(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

void FileStore::ReplaceOutputInPieces(const std::string& path, const platform::PieceSource& produce,
                                      const std::string& source) {
  std::string bytes;
  produce([&bytes](std::string_view piece) { bytes.append(piece); });
  ReplaceOutput(path, bytes, source);
}

std::optional<int64_t> FileStore::ModifiedTime(const std::string&) {
  return std::nullopt;
}

std::string DiskFileStore::ReadFile(const std::string& path) {
  return platform::ReadWholeFile(path).value();
}

ByteBuffer DiskFileStore::ReadBuffer(const std::string& path) {
  return platform::ReadWholeFileBuffer(path).value();
}

std::shared_ptr<const platform::MappedFile> DiskFileStore::MapFile(const std::string& path) {
  auto mapped = platform::MapFile(path, map_from_);
  return mapped ? std::move(mapped).value() : nullptr;
}

bool DiskFileStore::IsFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

namespace {

void WriteOutput(const std::string& path, std::string_view bytes, int mode) {
  platform::WriteFileWhole(path, bytes, mode, &TemporaryNameFor).value();
}

}  // namespace

void DiskFileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  WriteOutput(path, bytes, -1);
}

void DiskFileStore::ReplaceOutput(const std::string& path, std::string_view bytes,
                                  const std::string& source) {
  WriteOutput(path, bytes, platform::PermissionBits(source).value_or(-1));
}

void DiskFileStore::ReplaceOutputInPieces(const std::string& path,
                                          const platform::PieceSource& produce,
                                          const std::string& source) {
  platform::WriteFileWholeInPieces(path, produce, platform::PermissionBits(source).value_or(-1),
                                   &TemporaryNameFor)
      .value();
}

bool DiskFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  return platform::CopyToNewFile(from, to, &TemporaryNameFor).ok();
}

std::string DiskFileStore::SameFileKey(const std::string& path) {
  return platform::SameFileKey(path);
}

std::optional<int64_t> DiskFileStore::ModifiedTime(const std::string& path) {
  const platform::Result<int64_t> modified = platform::ModifiedTime(path);
  if (!modified) return std::nullopt;
  return *modified;
}

}  // namespace velmora
