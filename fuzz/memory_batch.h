#pragma once
// A batch that never touches the disk: a file store that keeps every file in memory and a
// BatchUi that answers every question with OK. The fuzz targets and the tests that convert
// in memory share it.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/batch.h"

namespace velmora {

// Files live in a map from path to bytes; a missing file fails to read as a disk file would.
class MemoryFileStore : public FileStore {
 public:
  std::string ReadFile(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("Cannot open file \"" + path + "\".");
    return it->second;
  }
  bool IsFile(const std::string& path) override { return files.count(path) != 0; }
  void ReplaceFile(const std::string& path, std::string_view bytes) override {
    files[path] = std::string(bytes);
  }
  bool CopyNewFile(const std::string& from, const std::string& to) override {
    const auto it = files.find(from);
    if (it == files.end() || files.count(to) != 0) return false;
    files[to] = it->second;
    return true;
  }

  std::map<std::string, std::string> files;
};

// Answers every question with OK and forgets everything else it is shown.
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
inline const ReplaceTables& BuiltInTables() {
  static const ReplaceTables tables = [] {
    ReplaceTables t;
    t.ParseReplaceTable();
    return t;
  }();
  return tables;
}

// One batch's worth of state over the in-memory store, with the built-in tables.
struct MemoryBatch {
  AgreeingUi ui;
  BatchState state;
  MemoryFileStore files;
  BatchContext ctx{ui, state, BuiltInTables(), files};
};

}  // namespace velmora
