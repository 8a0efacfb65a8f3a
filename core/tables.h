#pragma once
// The two built-in tables: the type ids a TAVU map may hold, and the pairs of old id and the id
// that replaces it in a KW map; and the tables files a modder writes, whose entries come before
// the built-in ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// Whether text is an id as a tables file writes it: Decimal(n) of a signed 32-bit n, exactly (an
// optional "-", digits, no leading zeros, no "+"). Yields n in *value when given.
bool IsPlainId(std::string_view text, int32_t* value = nullptr);

// One entry of a tables file: an old id made known and, after "->", the id that replaces it.
struct TablesEntry {
  std::string oldId;
  std::optional<std::string> newId;
  int64_t line = 0;  // from 1
};

// A tables file as read. Its text is UTF-8 (a byte-order mark at its start is passed over) or
// ASCII, with LF or CR LF line ends; "#" begins a comment, blank lines are passed over, and every
// other line is one entry, "OLD" or "OLD -> NEW".
struct TablesFile {
  std::string name;  // as the user gave it
  std::vector<TablesEntry> entries;
  // "NAME:LINE: what is wrong", one for each line that is not an entry, in line order (those
  // CheckTablesFiles finds follow).
  std::vector<std::string> errors;
  // The different old ids the file names, and those of them it gives a substitute.
  int64_t ids = 0;
  int64_t pairs = 0;
  std::string sha256;  // of its bytes, as 64 hexadecimal digits; empty when it could not be read
};

// Reads the text of the tables file name.
TablesFile ReadTablesFile(const std::string& name, std::string_view text);
// Reads the tables file at path; one that cannot be read has the one error "PATH: why".
TablesFile LoadTablesFile(const std::string& path);

// The errors only the files together show: an old id given two different substitutes, told at
// the later entry with both places named. They are added to that entry's file. Yields every
// error of every file, in the files' order.
std::vector<std::string> CheckTablesFiles(std::vector<TablesFile>& files);

// The tables in effect for a batch: the given files' entries, in the order given, before the
// built-in ones. Line i of OldIdList is replaced by line i of NewIdList.
class ReplaceTables {
 public:
  // Fills both lists from the built-in table (or from lines given by a test).
  void ParseReplaceTable();
  void ParseReplaceTable(const LineList& stored);
  // The given files' entries, then the built-in table. The files must have no errors.
  void ParseReplaceTable(const std::vector<TablesFile>& given);

  // Whether a map may hold id: an id of SourceTypeIds or of an entry of a given file.
  bool IsSourceTypeId(std::string_view id) const;
  // The same question for the id whose decimal text is Decimal(id).
  bool IsSourceTypeIdValue(int32_t id) const;

  // The first position whose old id equals id, if any.
  std::optional<std::size_t> FindReplacement(std::string_view id) const;
  // The same for the id whose decimal text is Decimal(id).
  std::optional<std::size_t> FindReplacementValue(int32_t id) const;
  bool HasReplacements() const { return !old_ids_.empty(); }
  // Whether the pair at pos keeps its id as it is ("OLD -> OLD"): the id is then not replaced,
  // and no pair after it applies.
  bool KeepsId(std::size_t pos) const { return old_ids_[pos] == new_ids_[pos]; }
  // Where the pair at pos comes from: "reddunes.txt:3" (the file's name without its folder and
  // the line), empty for the built-in table.
  const std::string& SourceOf(std::size_t pos) const;

  // The lists ParseReplaceTable filled (and indexed), in the table's order.
  const LineList& OldIdList() const { return old_ids_; }
  const LineList& NewIdList() const { return new_ids_; }
  // The files given, as read.
  const std::vector<TablesFile>& GivenFiles() const { return given_; }

 private:
  void BuildIndex();
  std::vector<TablesFile> given_;
  // The ids the given files make known; all are plain ids, so the values say the same.
  std::unordered_set<std::string> given_ids_;
  std::unordered_set<int32_t> given_values_;
  std::vector<std::string> sources_;  // one a pair; empty for the built-in ones
  // Old ids cluster between 0 and a few thousand: those have a direct table (position + 1, 0 for
  // none), the rest a hash map; a mission looks up every record.
  static constexpr int32_t kDenseLimit = 1 << 16;
  LineList old_ids_;
  LineList new_ids_;
  std::unordered_map<std::string, std::size_t> by_text_;
  std::unordered_map<int32_t, std::size_t> by_value_;
  std::vector<uint32_t> dense_by_value_;
};

// The tables in effect as a tables file: the given files' entries, then the built-in ones, each
// block under a comment naming where it comes from. Each old id stands once, where it is first
// named, with the substitute that replaces it (a comment names where that comes from when it is
// another block). Given back as the one file, it makes the same tables.
std::string PrintTables(const ReplaceTables& tables);

}  // namespace velmora
