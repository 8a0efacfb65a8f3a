#include "core/tables.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "data/embedded_tables.h"

namespace velmora {
namespace {

// Whether text is exactly Decimal(value) for some value; yields it in *value.
bool IsCanonicalDecimal(std::string_view text, int32_t* value) {
  if (text.empty() || text.size() > 11) return false;
  const int32_t v = ToIntOr(text, 0);
  if (Decimal(v) != text) return false;
  *value = v;
  return true;
}

// Membership of SourceTypeIds, built once. Ids are looked up far more often than anything else
// in a conversion, so values in a small range get a dense bitmap and the rest a hash set.
class SourceIdIndex {
 public:
  SourceIdIndex() {
    for (const std::string& line : SourceTypeIds()) {
      texts_.insert(line);
      int32_t v = 0;
      if (IsCanonicalDecimal(line, &v)) values_.push_back(v);
    }
    std::sort(values_.begin(), values_.end());
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    // The ids cluster between 0 and a few thousand; the odd far-off values go to the sorted list.
    for (int32_t v : values_) {
      if (v >= 0 && v < kDenseLimit) dense_[static_cast<std::size_t>(v)] = true;
    }
  }
  bool HasText(std::string_view id) const { return texts_.count(id) != 0; }
  bool HasValue(int32_t v) const {
    if (v >= 0 && v < kDenseLimit) return dense_[static_cast<std::size_t>(v)];
    return std::binary_search(values_.begin(), values_.end(), v);
  }

 private:
  static constexpr int32_t kDenseLimit = 1 << 16;
  std::unordered_set<std::string_view> texts_;
  std::vector<int32_t> values_;
  std::vector<bool> dense_ = std::vector<bool>(kDenseLimit, false);
};

const SourceIdIndex& SourceIndex() {
  static const SourceIdIndex index;
  return index;
}

}  // namespace

const LineList& SourceTypeIds() {
  static const LineList lines =
      SplitLines(std::string_view(kSourceTypeIdsText, kSourceTypeIdsSize));
  return lines;
}

const LineList& ReplaceTable() {
  static const LineList lines = SplitLines(std::string_view(kReplaceTableText, kReplaceTableSize));
  return lines;
}

bool IsSourceTypeId(std::string_view id) {
  return SourceIndex().HasText(id);
}

bool IsSourceTypeIdValue(int32_t id) {
  return SourceIndex().HasValue(id);
}

void ReplaceTables::ParseReplaceTable() {
  ParseReplaceTable(ReplaceTable());
}

void ReplaceTables::ParseReplaceTable(const LineList& stored) {
  old_ids_ = stored;
  new_ids_.clear();
  for (std::string& line : old_ids_) {
    const std::string s = Trim(line);
    const std::size_t dash = s.find('-');
    const int64_t d = dash == std::string::npos ? 0 : static_cast<int64_t>(dash) + 1;
    const std::string new_part = Trim(Sub(s, d + 1, 7));
    const std::string old_part = Trim(Sub(s, 1, d - 1));
    // Both parts carry an offset of 100000; a part that does not parse yields 0.
    const int32_t new_id =
        static_cast<int32_t>(static_cast<uint32_t>(ToIntOr(new_part, 100000)) - 100000u);
    const int32_t old_id =
        static_cast<int32_t>(static_cast<uint32_t>(ToIntOr(old_part, 100000)) - 100000u);
    new_ids_.push_back(Decimal(new_id));
    line = Decimal(old_id);
  }
  BuildIndex();
}

void ReplaceTables::BuildIndex() {
  by_text_.clear();
  by_value_.clear();
  dense_by_value_.assign(kDenseLimit, 0);
  for (std::size_t i = 0; i < old_ids_.size(); ++i) {
    by_text_.emplace(old_ids_[i], i);  // emplace keeps the first position of a repeated id
    int32_t v = 0;
    if (!IsCanonicalDecimal(old_ids_[i], &v)) continue;
    if (v >= 0 && v < kDenseLimit) {
      uint32_t& slot = dense_by_value_[static_cast<std::size_t>(v)];
      if (slot == 0) slot = static_cast<uint32_t>(i + 1);
    } else {
      by_value_.emplace(v, i);
    }
  }
}

std::optional<std::size_t> ReplaceTables::FindReplacement(std::string_view id) const {
  const auto it = by_text_.find(std::string(id));
  if (it == by_text_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> ReplaceTables::FindReplacementValue(int32_t id) const {
  if (id >= 0 && id < kDenseLimit) {
    if (dense_by_value_.empty()) return std::nullopt;  // not parsed yet
    const uint32_t slot = dense_by_value_[static_cast<std::size_t>(id)];
    if (slot == 0) return std::nullopt;
    return slot - 1;
  }
  const auto it = by_value_.find(id);
  if (it == by_value_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmora
