#pragma once
// What a batch works with: the user, the state it keeps from file to file, the tables and the
// files. Converters see none of it but the tables and their file's InputReader.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/batch_ui.h"
#include "core/file_store.h"
#include "core/tables.h"
#include "platform/thread_pool.h"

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

// What the batch keeps from file to file. Only the driver and the save sequence change it; the
// front ends and the tests read it.
class BatchState {
 public:
  // Type ids replaced since the current batch began.
  int32_t ReplaceCount() const { return replace_count_; }
  // Set whenever an output was written; read and cleared by the driver at the end of a batch.
  bool DoneFlag() const { return done_flag_; }
  // Outputs written since the batch began (tells the driver which files were written).
  int64_t WrittenCount() const { return written_count_; }

  // A new batch (File > Open, RunBatch): nothing replaced, no output written or folder listed.
  void Begin();
  // Raises ReplaceCount by n; the counter is 32-bit and wraps like one.
  void AddReplaced(int64_t n);
  // An output was written: DoneFlag, and one more written.
  void NoteWritten();
  // DoneFlag as it is, cleared.
  bool TakeDoneFlag();

  // The counts as they are, to go back to when a file fails and the batch goes on.
  struct Counts {
    int32_t replaced = 0;
    bool done = false;
    int64_t written = 0;
  };
  Counts CountsNow() const { return {replace_count_, done_flag_, written_count_}; }
  void ResetCounts(const Counts& counts);

  // The outputs written since the batch began, under each key their path is known by (see
  // SaveOutput): a later input of another file is not let replace one.
  const std::map<std::string, WrittenOutput>& WrittenOutputs() const { return written_outputs_; }
  void RecordOutput(const std::string& key, const WrittenOutput& written);
  // The folder side files are looked for in, as listed since the batch began (see FindSideFile).
  ListedFolder& ListedFolderOf(const std::string& folder) { return listed_folders_[folder]; }

 private:
  int32_t replace_count_ = 0;
  bool done_flag_ = false;
  int64_t written_count_ = 0;
  std::map<std::string, WrittenOutput> written_outputs_;
  std::map<std::string, ListedFolder> listed_folders_;
};

// The work a batch has under way beside the file in its turn (the files it converts ahead), which
// holds open files and memory of its own.
class WorkBeside {
 public:
  virtual ~WorkBeside() = default;
  // Runs work with nothing else under way: what is under way beside gives back what it holds
  // first, and nothing begins until work is done.
  virtual void RunAlone(const std::function<void()>& work) = 0;
};

struct BatchContext {
  BatchUi& ui;
  BatchState& state;
  const ReplaceTables& tables;
  FileStore& files;
  // The folder outputs and side-file copies go to, ending in a separator; empty: beside the input.
  std::string outputDir = {};
  // The work beside the batch, when there is any: a write that runs short of open files or memory
  // is made again alone.
  WorkBeside* beside = nullptr;
  // The threads the batch works on, when it counts them: the thread running it holds one, and
  // gives it back while it waits.
  WorkingThreads* threads = nullptr;
};

}  // namespace velmora
