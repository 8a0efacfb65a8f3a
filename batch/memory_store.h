#pragma once
// A batch that never touches the disk: a file store that keeps every file in memory and a
// BatchUi that answers every question with OK. Tests and fuzz targets run converters on it.

#include <map>
#include <string>
#include <string_view>

#include "batch/batch_context.h"

namespace velmora {

// Files live in a map from path to bytes; a missing file fails to read as a disk file would.
class MemoryFileStore : public FileStore {
 public:
  std::string ReadFile(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override;
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override;

  std::map<std::string, std::string> files;
};

// Answers every question with OK and only counts what else it is shown.
class AgreeingUi : public BatchUi {
 public:
  void ShowNote(const std::string&) override { ++shown; }
  void ShowError(const std::string&, const std::string&) override { ++shown; }
  bool AskOkCancel(const std::string&, const std::string&) override { return true; }
  void SetStatus(const std::string&) override {}
  void SetBusy(bool) override {}

  int shown = 0;
};

// The built-in replace table, parsed once.
const ReplaceTables& BuiltInTables();

// One batch's worth of state over the in-memory store, with the built-in tables.
struct MemoryBatch {
  AgreeingUi ui;
  BatchState state;
  MemoryFileStore files;
  BatchContext ctx{ui, state, BuiltInTables(), files};
};

}  // namespace velmora
