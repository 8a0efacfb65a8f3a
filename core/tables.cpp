#include "core/tables.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/failure.h"
#include "core/sha256.h"
#include "data/embedded_tables.h"
#include "platform/files.h"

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

namespace {

// Why text, which is not a plain id, is not one.
std::string IdProblem(std::string_view text) {
  // A bad line is quoted as it stands, up to a point: a line may be anything.
  constexpr std::size_t kQuoted = 40;
  const std::string quoted =
      "\"" + std::string(text.substr(0, kQuoted)) + (text.size() > kQuoted ? "...\"" : "\"");
  const std::string_view digits = text.substr(text.size() > 1 && text[0] == '-' ? 1 : 0);
  const bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits.empty() && all_digits) {
    if (digits.size() > 1 && digits[0] == '0') return quoted + " is not an id: no leading zeros";
    if (digits == "0") return quoted + " is not an id: 0 has no sign";
    return quoted + " is not an id: it lies outside -2147483648 to 2147483647";
  }
  if (text.size() > 1 && text[0] == '+') return quoted + " is not an id: no \"+\"";
  return quoted + " is not an id";
}

// What is wrong with a line's entry part (comment and blanks gone), or empty when it is one; the
// entry is put in *entry.
std::string ReadEntry(std::string_view part, TablesEntry* entry) {
  const std::size_t arrow = part.find("->");
  if (arrow == std::string_view::npos) {
    if (!IsPlainId(part)) return IdProblem(part) + " (an entry is OLD or OLD -> NEW)";
    entry->oldId = std::string(part);
    return {};
  }
  const std::string_view old_id = TrimmedView(part.substr(0, arrow));
  const std::string_view new_id = TrimmedView(part.substr(arrow + 2));
  if (old_id.empty()) return "nothing before ->";
  if (new_id.empty()) return "nothing after ->";
  if (!IsPlainId(old_id)) return IdProblem(old_id);
  if (!IsPlainId(new_id)) return IdProblem(new_id);
  entry->oldId = std::string(old_id);
  entry->newId = std::string(new_id);
  return {};
}

std::string Place(const std::string& name, int64_t line) {
  return name + ":" + std::to_string(line);
}

}  // namespace

bool IsSourceTypeId(std::string_view id) {
  return SourceIndex().HasText(id);
}

bool IsSourceTypeIdValue(int32_t id) {
  return SourceIndex().HasValue(id);
}

bool IsPlainId(std::string_view text, int32_t* value) {
  int32_t v = 0;
  // ToIntOr skips leading spaces, takes "+" and hexadecimal: only its canonical form counts.
  if (!IsCanonicalDecimal(text, &v)) return false;
  if (value != nullptr) *value = v;
  return true;
}

TablesFile ReadTablesFile(const std::string& name, std::string_view text) {
  TablesFile file;
  file.name = name;
  file.sha256 = Sha256Hex(text);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::unordered_set<std::string> ids, pairs;
  int64_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find('#'));
    line = TrimmedView(line);  // blanks, tabs and the CR of a CR LF line end
    if (line.empty()) continue;
    TablesEntry entry;
    entry.line = number;
    if (const std::string problem = ReadEntry(line, &entry); !problem.empty()) {
      file.errors.push_back(Place(name, number) + ": " + problem);
      continue;
    }
    ids.insert(entry.oldId);
    if (entry.newId) pairs.insert(entry.oldId);
    file.entries.push_back(std::move(entry));
  }
  file.ids = static_cast<int64_t>(ids.size());
  file.pairs = static_cast<int64_t>(pairs.size());
  return file;
}

TablesFile LoadTablesFile(const std::string& path) {
  const platform::Result<std::string> text = platform::ReadWholeFile(path);
  if (!text) {
    TablesFile file;
    file.name = path;
    file.errors.push_back(Failure(text.error()).Message());
    return file;
  }
  return ReadTablesFile(path, *text);
}

std::vector<std::string> CheckTablesFiles(std::vector<TablesFile>& files) {
  struct Given {
    std::string newId;
    std::string place;
  };
  std::map<std::string, Given> first;  // old id -> its first substitute and where it stands
  for (TablesFile& file : files) {
    for (const TablesEntry& entry : file.entries) {
      if (!entry.newId) continue;
      const std::string place = Place(file.name, entry.line);
      const auto [it, added] = first.emplace(entry.oldId, Given{*entry.newId, place});
      if (added || it->second.newId == *entry.newId) continue;
      file.errors.push_back(place + ": " + entry.oldId + " -> " + *entry.newId + ", but " +
                            it->second.place + " gives " + entry.oldId + " -> " + it->second.newId);
    }
  }
  std::vector<std::string> errors;
  for (const TablesFile& file : files) {
    errors.insert(errors.end(), file.errors.begin(), file.errors.end());
  }
  return errors;
}

bool ReplaceTables::IsSourceTypeId(std::string_view id) const {
  if (velmora::IsSourceTypeId(id)) return true;
  return !given_ids_.empty() && given_ids_.count(std::string(id)) != 0;
}

bool ReplaceTables::IsSourceTypeIdValue(int32_t id) const {
  if (velmora::IsSourceTypeIdValue(id)) return true;
  return !given_values_.empty() && given_values_.count(id) != 0;
}

const std::string& ReplaceTables::SourceOf(std::size_t pos) const {
  return sources_[pos];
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
  given_.clear();
  given_ids_.clear();
  given_values_.clear();
  sources_.assign(old_ids_.size(), std::string());
  BuildIndex();
}

void ReplaceTables::ParseReplaceTable(const std::vector<TablesFile>& given) {
  ParseReplaceTable();
  LineList old_ids, new_ids;
  std::vector<std::string> sources;
  std::unordered_set<std::string> paired;
  for (const TablesFile& file : given) {
    for (const TablesEntry& entry : file.entries) {
      given_ids_.insert(entry.oldId);
      int32_t value = 0;
      if (IsPlainId(entry.oldId, &value)) given_values_.insert(value);
      // A repeated pair gives the substitute it gave before: the first is the one found.
      if (!entry.newId || !paired.insert(entry.oldId).second) continue;
      old_ids.push_back(entry.oldId);
      new_ids.push_back(*entry.newId);
      sources.push_back(Place(FileName(file.name), entry.line));
    }
  }
  old_ids_.insert(old_ids_.begin(), old_ids.begin(), old_ids.end());
  new_ids_.insert(new_ids_.begin(), new_ids.begin(), new_ids.end());
  sources_.insert(sources_.begin(), sources.begin(), sources.end());
  given_ = given;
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

std::string PrintTables(const ReplaceTables& tables) {
  const std::vector<TablesFile>& given = tables.GivenFiles();
  const std::size_t built_in = given.size();  // the block of the built-in tables
  // Each old id's substitute in effect: the first pair for it, with its block and line.
  struct Pair {
    std::string newId;
    std::size_t block;
    int64_t line;
  };
  std::map<std::string, Pair> pairs;
  for (std::size_t b = 0; b < given.size(); ++b) {
    for (const TablesEntry& entry : given[b].entries) {
      if (entry.newId) pairs.emplace(entry.oldId, Pair{*entry.newId, b, entry.line});
    }
  }
  ReplaceTables built;
  built.ParseReplaceTable();
  for (std::size_t i = 0; i < built.OldIdList().size(); ++i) {
    pairs.emplace(built.OldIdList()[i], Pair{built.NewIdList()[i], built_in, 0});
  }
  // A comment ends at the line's end, whatever bytes a name holds.
  const auto comment = [](std::string name) {
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return name;
  };
  std::unordered_set<std::string> printed;
  std::string text;
  const auto print = [&](const std::string& id, std::size_t block) {
    if (!printed.insert(id).second) return;
    text += id;
    const auto it = pairs.find(id);
    if (it != pairs.end()) {
      text += " -> " + it->second.newId;
      if (it->second.block != block) {
        text += it->second.block == built_in
                    ? "  # built in"
                    : "  # " + comment(Place(given[it->second.block].name, it->second.line));
      }
    }
    text += '\n';
  };
  for (std::size_t b = 0; b < given.size(); ++b) {
    text += "# from " + comment(given[b].name) + "\n";
    for (const TablesEntry& entry : given[b].entries) print(entry.oldId, b);
  }
  text += "# built in\n";
  for (const std::string& id : SourceTypeIds()) print(id, built_in);
  for (const std::string& id : built.OldIdList()) print(id, built_in);
  return text;
}

}  // namespace velmora
