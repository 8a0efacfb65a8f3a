// The id lookups against the plain linear scans of the stored tables they stand for.
// Each iteration looks up the same mix of ids: source ids (about a fifth of them replaceable),
// unknown ids and an untrimmed one, as a converter meets them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/tables.h"
#include "core/text.h"

namespace velmora {
namespace {

// The list is built on the first call and kept, so the text benchmarks all walk the same 1024
// strings in the same order and their times can be compared.
const std::vector<std::string>& Probes() {
  static const std::vector<std::string> probes = [] {
    ReplaceTables tables;
    tables.ParseReplaceTable();
    std::vector<std::string> out;
    // The seed is fixed and the standard defines this engine's sequence, so each run draws the
    // same probes from the same tables.
    std::mt19937_64 engine(7);
    const LineList& source = SourceTypeIds();
    for (int i = 0; i < 1024; ++i) {
      // Of the ten values of r, 0 and 1 pick an id from the replace table, 2 to 8 a source id, and
      // 9 one of the odd cases below.
      const uint64_t r = engine() % 10;
      if (r < 2) {
        // The modulo needs a non-empty list, so the table is parsed before the loop starts.
        out.push_back(tables.OldIdList()[engine() % tables.OldIdList().size()]);
      } else if (r < 9) {
        out.push_back(source[engine() % source.size()]);
      } else {
        // An odd i gives a number from 7000 to 7999; an even i gives 1106 with a leading space,
        // which as text differs from "1106". The engine advances here only for odd i.
        out.push_back(i % 2 ? Decimal(static_cast<int32_t>(7000 + engine() % 1000)) : " 1106");
      }
    }
    return out;
  }();
  return probes;
}

const ReplaceTables& Tables() {
  static const ReplaceTables tables = [] {
    ReplaceTables t;
    t.ParseReplaceTable();
    return t;
  }();
  return tables;
}

bool LinearIsSourceTypeId(const std::string& id) {
  const LineList& lines = SourceTypeIds();
  return std::find(lines.begin(), lines.end(), id) != lines.end();
}

// Gives the position of the first equal entry, or -1 after comparing against the whole list, so a
// miss costs the most.
std::ptrdiff_t LinearFindReplacement(const std::string& id) {
  const LineList& old_ids = Tables().OldIdList();
  const auto it = std::find(old_ids.begin(), old_ids.end(), id);
  return it == old_ids.end() ? -1 : it - old_ids.begin();
}

void BM_IsSourceTypeId(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& id : Probes()) benchmark::DoNotOptimize(IsSourceTypeId(id));
  }
  // One iteration is a whole pass over the probes, so counting 1024 items for each makes the
  // reported rate one of single lookups.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Probes().size()));
}
BENCHMARK(BM_IsSourceTypeId);

void BM_IsSourceTypeId_LinearScan(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& id : Probes()) benchmark::DoNotOptimize(LinearIsSourceTypeId(id));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Probes().size()));
}
BENCHMARK(BM_IsSourceTypeId_LinearScan);

void BM_FindReplacement(benchmark::State& state) {
  // Fetched ahead of the loop so that parsing the table is not timed.
  const ReplaceTables& tables = Tables();
  for (auto _ : state) {
    for (const std::string& id : Probes()) benchmark::DoNotOptimize(tables.FindReplacement(id));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Probes().size()));
}
BENCHMARK(BM_FindReplacement);

void BM_FindReplacement_LinearScan(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& id : Probes()) benchmark::DoNotOptimize(LinearFindReplacement(id));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Probes().size()));
}
BENCHMARK(BM_FindReplacement_LinearScan);

// The mission converter looks ids up by value, skipping the decimal text altogether.
const std::vector<int32_t>& ProbeValues() {
  // One number per probe, in the same order, so the by-value benchmarks meet the same mix as the
  // text ones without converting at each lookup.
  static const std::vector<int32_t> values = [] {
    std::vector<int32_t> out;
    for (const std::string& id : Probes()) out.push_back(ToIntOr(id, 0));
    return out;
  }();
  return values;
}

void BM_IsSourceTypeIdValue(benchmark::State& state) {
  for (auto _ : state) {
    for (int32_t id : ProbeValues()) benchmark::DoNotOptimize(IsSourceTypeIdValue(id));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ProbeValues().size()));
}
BENCHMARK(BM_IsSourceTypeIdValue);

void BM_FindReplacementValue(benchmark::State& state) {
  const ReplaceTables& tables = Tables();
  for (auto _ : state) {
    for (int32_t id : ProbeValues()) benchmark::DoNotOptimize(tables.FindReplacementValue(id));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ProbeValues().size()));
}
BENCHMARK(BM_FindReplacementValue);

}  // namespace
}  // namespace velmora

// Defines main, which runs the benchmarks registered above, so it has to stand outside the
// namespaces.
BENCHMARK_MAIN();
