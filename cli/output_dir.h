#pragma once
// Writing a batch's outputs into a folder of the user's choice instead of beside the inputs.

#include <string>
#include <vector>

#include "core/file_store.h"

namespace velmora::cli {

// The folder each file's outputs go to: dir itself for a file named on the command line, and the
// same folders below dir as below the named folder for a file found in one (below as
// CollectBatchFiles gives it). Each ends in a separator.
std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below);

// A store that makes the missing folders of an output's or a copy's path before it is written.
class FolderMakingStore : public FileStore {
 public:
  explicit FolderMakingStore(FileStore& files) : files_(files) {}
  std::string ReadFile(const std::string& path) override { return files_.ReadFile(path); }
  bool IsFile(const std::string& path) override { return files_.IsFile(path); }
  // Throws std::runtime_error naming the folder that cannot be made.
  void ReplaceFile(const std::string& path, std::string_view bytes) override;
  bool CopyNewFile(const std::string& from, const std::string& to) override;
  std::optional<int64_t> ModifiedTime(const std::string& path) override {
    return files_.ModifiedTime(path);
  }

 private:
  FileStore& files_;
};

// Makes the folder dir and every missing folder above it; false with a reason in *error (the
// folder that could not be made and why).
bool MakeFolders(const std::string& dir, std::string* error);

}  // namespace velmora::cli
