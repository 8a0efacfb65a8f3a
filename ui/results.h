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

// The results the list offers to filter by, in its order, as the list shows them.
inline constexpr const char* kResultNames[] = {"written", "refused",     "cancelled", "failed",
                                               "skipped", "not reached", "not run"};
// The filter's entry for the files to look at again: refused, cancelled, failed, not reached
// and not run. Chosen when the list opens, if there are any.
inline constexpr char kNeedingAttention[] = "needing attention";

// The rows of a batch that ended as end says: the files it was done with, then those it never
// came to.
std::vector<ResultRow> ResultRows(const BatchEnd& end);

// The word the list shows for a row's result: one of kResultNames, the report's own word but for
// "not_run", shown "not run".
std::string ShownResult(const ResultRow& row);

// Whether the row is one of those "needing attention" stands for.
bool NeedsAttention(const ResultRow& row);

// Whether the row is shown under filter: empty for all, kNeedingAttention, or one of
// kResultNames.
bool IsShown(const ResultRow& row, const std::string& filter);

// The batch's summary in the terminal's words ("40 files: 37 written, 2 refused, 0 skipped, 1
// failed"), counted as velmora-cli counts it with the options the batch ran with.
std::string SummaryLine(const BatchEnd& end, const WindowBatchOptions& options);

// What the list shows for the selected file: the reason it was shown (the refusal, the question,
// the failure), then what the conversion found out, in plain words.
std::string ExplanationText(const ResultRow& row);

// The report of the batch over tables, the same JSON as velmora-cli --report writes.
inline std::string ReportText(const std::vector<TablesFile>& tables,
                              const std::vector<ResultRow>& rows) {
  return ReportJson(tables, rows);
}

}  // namespace velmora::ui
