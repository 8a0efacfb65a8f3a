#pragma once
// The two built-in tables: the type ids a TAVU map may hold, and the pairs of old id and the id
// that replaces it in a KW map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace velmora {

// The stored lines of the tables, in their stored order.
const LineList& SourceTypeIds();
const LineList& ReplaceTable();

// Whether id equals a line of SourceTypeIds (exact, untrimmed).
bool IsSourceTypeId(std::string_view id);
// The same question for the id whose decimal text is Decimal(id).
bool IsSourceTypeIdValue(int32_t id);

// The parsed replace table: line i of OldIdList is replaced by line i of NewIdList.
class ReplaceTables {
 public:
  // Fills both lists from the built-in table (or from lines given by a test).
  void ParseReplaceTable();
  void ParseReplaceTable(const LineList& stored);

  // The first position whose old id equals id, if any.
  std::optional<std::size_t> FindReplacement(std::string_view id) const;
  // The same for the id whose decimal text is Decimal(id).
  std::optional<std::size_t> FindReplacementValue(int32_t id) const;
  bool HasReplacements() const { return !old_ids_.empty(); }

  // The lists ParseReplaceTable filled (and indexed), in the table's order.
  const LineList& OldIdList() const { return old_ids_; }
  const LineList& NewIdList() const { return new_ids_; }

 private:
  void BuildIndex();
  // Old ids cluster between 0 and a few thousand: those have a direct table (position + 1, 0 for
  // none), the rest a hash map; a mission looks up every record.
  static constexpr int32_t kDenseLimit = 1 << 16;
  LineList old_ids_;
  LineList new_ids_;
  std::unordered_map<std::string, std::size_t> by_text_;
  std::unordered_map<int32_t, std::size_t> by_value_;
  std::vector<uint32_t> dense_by_value_;
};

}  // namespace velmora
