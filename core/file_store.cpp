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
  platform::FileStamp stamp;
  if (!platform::StampFile(path, &stamp)) return std::nullopt;
  return stamp;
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
  return platform::ReadWholeFile(path);
}

ByteBuffer DiskFileStore::ReadBuffer(const std::string& path) {
  return platform::ReadWholeFileBuffer(path);
}

std::shared_ptr<const platform::MappedFile> DiskFileStore::MapFile(const std::string& path) {
  return platform::MapFile(path, map_from_);
}

bool DiskFileStore::IsFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

namespace {

void WriteOutput(const std::string& path, std::string_view bytes, int mode) {
  std::string error;
  if (!platform::WriteFileWhole(path, bytes, mode, &TemporaryNameFor, &error)) {
    throw Failure(path, "Cannot create file. " + error);
  }
}

}  // namespace

void DiskFileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  WriteOutput(path, bytes, -1);
}

void DiskFileStore::ReplaceOutput(const std::string& path, std::string_view bytes,
                                  const std::string& source) {
  WriteOutput(path, bytes, platform::PermissionBits(source));
}

void DiskFileStore::ReplaceOutputInPieces(const std::string& path,
                                          const platform::PieceSource& produce,
                                          const std::string& source) {
  std::string error;
  if (!platform::WriteFileWholeInPieces(path, produce, platform::PermissionBits(source),
                                        &TemporaryNameFor, &error)) {
    throw Failure(path, "Cannot create file. " + error);
  }
}

bool DiskFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  return platform::CopyToNewFile(from, to, &TemporaryNameFor, nullptr);
}

std::string DiskFileStore::SameFileKey(const std::string& path) {
  return platform::SameFileKey(path);
}

std::optional<int64_t> DiskFileStore::ModifiedTime(const std::string& path) {
  return platform::ModifiedTime(path);
}

}  // namespace velmora
