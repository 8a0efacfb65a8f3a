/*
 * Tallies the unknown type ids of the maps handed to Add, one entry per id, and turns the tally
 * into text. Add leaves the entries in the order first met, and Entries sorts a copy, so more maps
 * can be added afterwards. The formatting functions keep the order they are given.
 */
#include "batch/census.h"

#include <algorithm>
#include <numeric>

#include "batch/explain.h"

namespace velmora {
namespace {

constexpr std::size_t kFirstMaps = 3;

std::string Counts(const CensusEntry& entry) {
  return std::to_string(entry.maps) + (entry.maps == 1 ? " map, " : " maps, ") +
         std::to_string(entry.objects) + (entry.objects == 1 ? " object" : " objects");
}

}  // namespace

void UnknownIdCensus::Add(const std::string& path, const Explanation& explanation) {
  const auto count = [&](const std::string& id, int64_t objects) {
    // The size is the index a new id's entry is about to get, so the push_back must follow at
    // once. An index stays good when the vector grows; a pointer would not.
    const auto [it, added] = at_.emplace(id, entries_.size());
    if (added) entries_.push_back({id, 0, 0, {}});
    CensusEntry& entry = entries_[it->second];
    // Raised once per listed id, so an id listed twice in one explanation would count its map
    // twice.
    ++entry.maps;
    entry.objects += objects;
    if (entry.firstMaps.size() < kFirstMaps) entry.firstMaps.push_back(path);
  };
  for (const UnknownId& unknown : explanation.unknownIds) count(unknown.id, unknown.count);
  for (const UnknownIdCount& other : explanation.otherUnknownIds) count(other.id, other.count);
}

std::vector<CensusEntry> UnknownIdCensus::Entries() const {
  std::vector<std::size_t> order(entries_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so full ties keep the order first met. With maps/objects of 2/5, 3/1 and 2/9, the
  // result is 3/1, 2/9, 2/5.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const CensusEntry& x = entries_[a];
    const CensusEntry& y = entries_[b];
    if (x.maps != y.maps) return x.maps > y.maps;
    return x.objects > y.objects;
  });
  std::vector<CensusEntry> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(entries_[i]);
  return sorted;
}

std::string CensusLine(const CensusEntry& entry) {
  std::string line = "unknown id " + entry.id + ": " + Counts(entry) + " (";
  for (std::size_t i = 0; i < entry.firstMaps.size(); ++i) {
    line += (i > 0 ? ", " : "") + entry.firstMaps[i];
  }
  if (entry.maps > static_cast<int64_t>(entry.firstMaps.size())) line += ", ...";
  return line + ")";
}

std::string CensusJson(const std::vector<CensusEntry>& entries) {
  std::string json = "{\"op\":\"UnknownIds\",\"ids\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CensusEntry& entry = entries[i];
    json += (i > 0 ? "," : "") + std::string("{\"id\":") + JsonString(entry.id) +
            ",\"maps\":" + std::to_string(entry.maps) +
            ",\"objects\":" + std::to_string(entry.objects) +
            ",\"first_maps\":" + JsonList(entry.firstMaps) + "}";
  }
  return json + "]}";
}

std::string CensusTablesFile(const std::vector<CensusEntry>& entries) {
  std::string text =
      "# The type ids the refused maps hold that no table knows, the most widespread first.\n"
      "# Make a line an entry: \"4242\" lets maps hold the id and keeps it, \"4242 -> 9070\"\n"
      "# replaces it by 9070; then give this file to --tables.\n";
  for (const CensusEntry& entry : entries) {
    // The id is the map's own text: a project's may hold anything, a line break too.
    std::string id = entry.id;
    // A line break left in the id would end the comment, and the rest would stand as a line of its
    // own. The cast keeps bytes from 0x80 up, negative where char is signed, from being replaced
    // too.
    for (char& c : id) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    text += "# " + id + " -> ?   " + Counts(entry) + "\n";
  }
  return text;
}

}  // namespace velmora
