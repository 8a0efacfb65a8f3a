#include "core/file_store.h"

namespace velmora {

std::optional<platform::FileStamp> FileStore::StampOf(const std::string&) {
  return std::nullopt;
}

void FileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  const Output output(
      [bytes](const platform::PieceWrite& write) {
        write(bytes);
        return true;
      },
      0);
  WriteOutput(path, output, std::string());
}

std::optional<int64_t> FileStore::ModifiedTime(const std::string&) {
  return std::nullopt;
}

}  // namespace velmora
