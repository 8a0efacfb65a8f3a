#pragma once
// What became of each file of a window's last batch, as File > Results lists it, tells it and
// saves it.

#include <cstddef>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_thread.h"
#include "batch/explain.h"
#include "core/explanation.h"

namespace velmora::ui {

// One file of the batch, as the report has it. Its result is "written", "refused",
// "cancelled", "failed" or "skipped"; for a file the batch never came to, "not reached" (a
// failure ended it) or "not_run" (it was stopped).
using ResultRow = ReportEntry;

// The results the list offers to filter by, in its order.
inline constexpr const char* kResultNames[] = {"written", "refused", "cancelled",
                                               "failed",  "skipped", "not run"};

// The rows of a batch that ended as end says: the files it was done with, then those it never
// came to.
std::vector<ResultRow> ResultRows(const BatchEnd& end);

// The word the list shows for a row's result: one of kResultNames.
std::string ShownResult(const ResultRow& row);

// What the list shows for the selected file: the reason it was shown (the refusal, the question,
// the failure), then what the conversion found out, in plain words.
std::string ExplanationText(const ResultRow& row);

// The report of the batch over tables, the same JSON as velmora-cli --report writes.
inline std::string ReportText(const std::vector<TablesFile>& tables,
                              const std::vector<ResultRow>& rows) {
  return ReportJson(tables, rows);
}

}  // namespace velmora::ui
