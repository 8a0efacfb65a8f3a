#pragma once
// The census of a batch's unknown ids: every type id the refused maps hold that no table knows,
// the most widespread first, so that a modder sees what a campaign is missing at once and can
// write a tables file for it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "core/explanation.h"

namespace velmora {

// One unknown id of the batch.
struct CensusEntry {
  std::string id;
  int64_t maps = 0;                    // the refused maps holding it
  int64_t objects = 0;                 // its occurrences in them together
  std::vector<std::string> firstMaps;  // the first three of those maps, in the batch's order
};

class UnknownIdCensus {
 public:
  // Counts the unknown ids of the map at path (every one, beyond those its explanation shows).
  void Add(const std::string& path, const Explanation& explanation);
  void Add(const FileReport& report) { Add(report.path, report.explanation); }
  // The ids counted, the most widespread first: by maps, then objects, then the order in which
  // the batch first met them.
  std::vector<CensusEntry> Entries() const;

 private:
  std::vector<CensusEntry> entries_;       // in the order first met
  std::map<std::string, std::size_t> at_;  // id -> its place in entries_
};

// "unknown id 4242: 12 maps, 40 objects (a.bms, b.bms, c.bms, ...)", the paths as given.
std::string CensusLine(const CensusEntry& entry);
// {"op":"UnknownIds","ids":[{"id":"4242","maps":12,"objects":40,"first_maps":[...]},...]}
std::string CensusJson(const std::vector<CensusEntry>& entries);
// The census as a tables file to fill in, each id a comment: "# 4242 -> ?   12 maps, 40 objects".
std::string CensusTablesFile(const std::vector<CensusEntry>& entries);

}  // namespace velmora
