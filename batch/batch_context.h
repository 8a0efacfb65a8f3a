#pragma once
// What every converter works with: the user, the batch state the converters share, the tables and
// the files.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/batch_ui.h"
#include "core/file_store.h"
#include "core/tables.h"

namespace velmora {

// An output written in this batch: the input it came from, by its same-file key and as the batch
// named it, and the output's own path.
struct WrittenOutput {
  std::string inputKey;
  std::string inputPath;
  std::string outputPath;
};

// A folder the save looks for side files in: from its second map on it is listed once, and the
// listing answers instead of a look per spelling.
struct ListedFolder {
  int maps = 0;
  bool listed = false;  // false too when the store could not list it
  // The regular files with a side file's extension in any letter case, under the key
  // (platform::NameKey) of their name with the extension in lower case.
  std::unordered_map<std::string, std::vector<std::string>> sides;
};

struct BatchState {
  // Type ids replaced since the current batch began.
  int32_t ReplaceCount = 0;
  // Set whenever an output was written; read and cleared by the driver at the end of a batch.
  bool DoneFlag = false;
  // Outputs written since the batch began (tells the driver which files were written).
  int64_t WrittenCount = 0;
  // The outputs written since the batch began, under each key their path is known by (see
  // SaveOutput): a later input of another file is not let replace one.
  std::map<std::string, WrittenOutput> WrittenOutputs;
  // The folders side files were looked for in since the batch began (see FindSideFile).
  std::map<std::string, ListedFolder> ListedFolders;
};

struct BatchContext {
  BatchUi& ui;
  BatchState& state;
  const ReplaceTables& tables;
  FileStore& files;
  // The folder outputs and side-file copies go to, ending in a separator; empty: beside the input.
  std::string outputDir = {};
};

// Raises ReplaceCount by n; the counter is 32-bit and wraps like one.
void AddReplaced(BatchState& state, int64_t n);

}  // namespace velmora
