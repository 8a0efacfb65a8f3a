#include "batch/disk_store.h"

#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {

std::string TemporaryNameFor(const std::string& path) {
  return Directory(path) + "." + FileName(path) + "." + platform::RandomSuffix() + ".tmp";
}

std::optional<platform::FileStamp> DiskFileStore::StampOf(const std::string& path) {
  const platform::Result<platform::FileStamp> stamp = platform::StampFile(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

ByteBuffer ReadFileBuffer(const std::string& path, unsigned threads) {
  ByteBuffer data;
  std::string rest;
  const std::size_t read = OrThrow(platform::ReadWholeFileInto(
      path,
      [&data, threads](std::size_t size) {
        data = ByteBuffer::Uninitialized(size, true, threads);
        return data.data();
      },
      [&rest](std::string_view more) { rest.append(more); }));
  data.Truncate(read);
  if (rest.empty()) return data;
  std::string grown = data.TakeString();
  grown += rest;
  return ByteBuffer(std::move(grown));
}

std::string DiskFileStore::ReadFile(const std::string& path) {
  return OrThrow(platform::ReadWholeFile(path));
}

ByteBuffer DiskFileStore::ReadBuffer(const std::string& path, unsigned threads) {
  return ReadFileBuffer(path, threads);
}

std::shared_ptr<const platform::MappedFile> DiskFileStore::MapFile(const std::string& path) {
  auto mapped = platform::MapFile(path, map_from_);
  return mapped ? *std::move(mapped) : nullptr;
}

bool DiskFileStore::IsFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

bool DiskFileStore::ListFileNames(const std::string& folder, std::vector<std::string>* names) {
  return platform::ListFileNames(folder, names);
}

bool DiskFileStore::WriteOutput(const std::string& path, const Output& output,
                                const std::string& source) {
  output.ThrowIfFailed();
  const int mode = source.empty() ? -1 : platform::PermissionBits(source).value_or(-1);
  if (!output.InPieces()) {
    OrThrow(platform::WriteFileWhole(path, output.bytes(), mode, &TemporaryNameFor));
    return true;
  }
  return OrThrow(platform::WriteFileWholeInPieces(
      path, [&output](const platform::PieceWrite& write) { return output.Produce(write); }, mode,
      &TemporaryNameFor));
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
