/*
 * Serves reads, writes and copies from one map, so an output is readable by later calls as soon as
 * it is written.
 */
#include "batch/memory_store.h"

#include <utility>

#include "core/failure.h"

namespace velmora {

std::string MemoryFileStore::ReadFile(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) throw Failure(path, "Cannot open file. No such file.");
  return it->second;
}

bool MemoryFileStore::IsFile(const std::string& path) {
  return files.count(path) != 0;
}

bool MemoryFileStore::WriteOutput(const std::string& path, const Output& output,
                                  const std::string&) {
  // Gathered before the map is touched: without bytes, an earlier entry stays as it was.
  std::optional<std::string> bytes = output.Gather();
  if (!bytes) return false;
  files[path] = std::move(*bytes);
  return true;
}

CopyOutcome MemoryFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  // Tested first, so an existing target gives Kept even when the source is missing.
  if (files.count(to) != 0) return {SideFileResult::Kept, {}};
  const auto it = files.find(from);
  if (it == files.end()) return {SideFileResult::Absent, {}};
  files[to] = it->second;
  return {};
}

const ReplaceTables& BuiltInTables() {
  // Initialized once even when threads race here.
  static const ReplaceTables tables = [] {
    ReplaceTables t;
    t.ParseReplaceTable();
    return t;
  }();
  return tables;
}

}  // namespace velmora
