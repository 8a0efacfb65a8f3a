#pragma once
// Why a map was refused, or what changed in it: the facts a conversion gathers as it runs, kept
// beside the notes and bytes it gives the batch. Front ends show them on request (--explain, the
// report, the window's results list); nothing here changes what a batch shows or writes.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

// A type id the old game does not know, with where it first stands.
struct UnknownId {
  std::string id;     // as written in the map (a mission's: its decimal text)
  int64_t count = 0;  // how often it occurs
  // A mission: the record's index (from 0) and its byte offset in the file.
  std::optional<int64_t> record;
  std::optional<int64_t> offset;
  // A project: the line in the repaired text, the line in the file as given (in the unpacked text
  // for a packed project), and the element path of its TYPE_ID, for instance
  // "NILE_PROJECT/UNIT[12]/TYPE_ID" (the root's 12th child element, counted from 1).
  std::optional<int64_t> line;
  std::optional<int64_t> sourceLine;
  std::string element;
};

// A replaced id pair and how often it was replaced in the file.
struct ReplacedId {
  std::string oldId;
  std::string newId;
  int64_t count = 0;
  // Where the pair comes from: "reddunes.txt:3" for a tables file, empty for the built-in table.
  std::string source = {};
};

enum class SideFileResult {
  Copied,     // copied under the output's name
  Kept,       // a copy was already there and is never replaced
  NotCopied,  // the side file is there but is not copied: it may not be read, or is a link
  Absent,     // the input has no such side file
};

struct SideFileOutcome {
  std::string extension;  // ".wac", ".bin" or ".til"
  SideFileResult result = SideFileResult::Absent;
  std::string target;  // the copy's path (copied or kept); empty when absent
  std::string reason;  // not copied: why, in words ("permission denied")
};

// The most different unknown ids kept with where they stand; the rest are counted in
// moreUnknownIds and listed with their counts only.
inline constexpr std::size_t kMaxUnknownIds = 100;

// An unknown id beyond those kept, with how often it occurs.
struct UnknownIdCount {
  std::string id;
  int64_t count = 0;
};

struct Explanation {
  // A refusal by type id: every unknown id, in the order they first occur.
  std::vector<UnknownId> unknownIds;
  int64_t moreUnknownIds = 0;  // different unknown ids beyond kMaxUnknownIds
  // Those ids, in the order they first occur, for a census of a whole batch's unknown ids.
  std::vector<UnknownIdCount> otherUnknownIds;
  // Any refusal: which rule refused the map, in plain words, with what it stopped at (the magic
  // read, the header field and its value, the parse error's line and column, the converted name
  // found). Empty when the map was not refused.
  std::string refusal;
  // A conversion: every replaced pair with its count, in table order, and the ids checked.
  std::vector<ReplacedId> replaced;
  int64_t idsChecked = 0;
  // The mission name before and after (in the map's Windows-1252).
  std::optional<std::string> missionNameBefore;
  std::optional<std::string> missionNameAfter;
  // The output's path, and the file name it was shortened from (empty when not shortened).
  std::string output;
  std::string shortenedFrom;
  // One entry per side-file extension, in the order .wac, .bin, .til, once the output is written.
  std::vector<SideFileOutcome> sideFiles;
};

// Gathers a refused map's unknown ids into an Explanation, in the order they first occur: the
// first kMaxUnknownIds different ones are kept with their counts and places, the rest with their
// counts only. Key is the id as the converter reads it; text(id) is the id as written.
template <typename Key>
class UnknownIdCollector {
 public:
  explicit UnknownIdCollector(Explanation& explanation) : explanation_(explanation) {}

  // Counts one occurrence of id. Returns the entry just kept for it when id is new and there is
  // room (the caller fills in the id's text and where it stands), else nullptr.
  template <typename Text>
  UnknownId* Add(const Key& id, const Text& text) {
    std::vector<UnknownId>& kept = explanation_.unknownIds;
    std::vector<UnknownIdCount>& others = explanation_.otherUnknownIds;
    const auto [it, added] = seen_.emplace(id, kept.size() + others.size());
    UnknownId* fresh = nullptr;
    if (added) {
      ++distinct_;
      if (kept.size() < kMaxUnknownIds) {
        kept.emplace_back();
        fresh = &kept.back();
      } else {
        others.push_back({text(id), 0});
      }
    }
    if (it->second < kept.size()) {
      ++kept[it->second].count;
    } else {
      ++others[it->second - kept.size()].count;
    }
    return fresh;
  }

  // Once every id is added: the ids beyond those kept and the refusal's words.
  void Finish() {
    explanation_.moreUnknownIds = distinct_ - static_cast<int64_t>(explanation_.unknownIds.size());
    explanation_.refusal = std::to_string(distinct_) + (distinct_ == 1 ? " type id" : " type ids") +
                           " the old game does not know";
  }

 private:
  Explanation& explanation_;
  // id -> its place in unknownIds, or past them in otherUnknownIds
  std::unordered_map<Key, std::size_t> seen_;
  int64_t distinct_ = 0;
};

}  // namespace velmora
