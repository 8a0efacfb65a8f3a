#pragma once
// Writing a batch's outputs into a folder of the user's choice instead of beside the inputs.

#include <string>
#include <vector>

#include "core/file_store.h"
#include "platform/result.h"

namespace velmora {

// The folder each file's outputs go to: dir itself for a file named as such, and the same folders
// below dir as below the named folder for a file found in one (below as CollectBatchFiles gives
// it). Each ends in a separator.
std::vector<std::string> OutputDirs(const std::string& dir, const std::vector<std::string>& below);

// A store that makes the missing folders of an output's or a copy's path before it is written.
class FolderMakingStore : public ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  // These throw a Failure naming the folder that cannot be made.
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override;
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override;
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published = {}) override;
};

}  // namespace velmora
