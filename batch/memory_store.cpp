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
  std::optional<std::string> bytes = output.Gather();
  if (!bytes) return false;
  files[path] = std::move(*bytes);
  return true;
}

bool MemoryFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  const auto it = files.find(from);
  if (it == files.end() || files.count(to) != 0) return false;
  files[to] = it->second;
  return true;
}

const ReplaceTables& BuiltInTables() {
  static const ReplaceTables tables = [] {
    ReplaceTables t;
    t.ParseReplaceTable();
    return t;
  }();
  return tables;
}

}  // namespace velmora
