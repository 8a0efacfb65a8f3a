/*
 * Turns a batch's end into rows for the results list, and these into words, filters and
 * explanations. NeedsAttention and IsShown judge a row by the word ShownResult gives, while
 * ExplanationText tests the row's own result, "not_run" with its underscore.
 */
#include "ui/results.h"

namespace velmora::ui {

std::vector<ResultRow> ResultRows(const BatchEnd& end) {
  std::vector<ResultRow> rows;
  for (const FileReport& report : end.reports) {
    rows.push_back(ReportEntryOf(report));
  }
  const bool stopped = end.kind == BatchEnd::Kind::Stopped;
  // Relies on the reports being those of the first files, in order: with 5 files and 3 reports,
  // files[3] and files[4] get rows here.
  for (std::size_t i = rows.size(); i < end.files.size(); ++i) {
    ResultRow row;
    row.path = end.files[i];
    row.result = stopped ? "not_run" : "not reached";
    row.reason = stopped ? "the batch was stopped before it" : "the batch ended before it";
    rows.push_back(row);
  }
  return rows;
}

std::string ShownResult(const ResultRow& row) {
  return row.result == "not_run" ? "not run" : row.result;
}

bool NeedsAttention(const ResultRow& row) {
  const std::string shown = ShownResult(row);
  return shown == "refused" || shown == "cancelled" || shown == "failed" ||
         shown == "not reached" || shown == "not run";
}

bool IsShown(const ResultRow& row, const std::string& filter) {
  if (filter.empty()) return true;
  if (filter == kNeedingAttention) return NeedsAttention(row);
  return ShownResult(row) == filter;
}

std::string SummaryLine(const BatchEnd& end, const WindowBatchOptions& options) {
  BatchCounts counts;
  for (const FileReport& report : end.reports) Count(counts, report);
  counts.update = options.update;
  counts.no_clobber = !options.replace;
  counts.keep_going = options.keep_going;
  if (end.kind == BatchEnd::Kind::Stopped) {
    counts.not_run = static_cast<long long>(end.files.size() - end.reports.size());
    counts.files = end.files.size();
  } else if (end.kind == BatchEnd::Kind::Failed && !end.reports.empty() &&
             end.reports.back().Is(FileError::Kind::Failed)) {
    // Named only if the last report is itself a failure; an earlier one does not count as the end.
    counts.failed_at = end.reports.back().path;
  }
  return CountsLine(counts);
}

std::string ExplanationText(const ResultRow& row) {
  if (row.result == "not reached") {
    return "Not reached: a failure ended the batch before this file. With \"Keep going past a "
           "map that fails\" in File > Options, a failure ends only its own map.";
  }
  if (row.result == "not_run") {
    return "Not run: the batch was stopped before this file, when the window was closed.";
  }
  std::string lines;
  for (const std::string& line : ExplainLines(row.explanation)) {
    lines += (lines.empty() ? "" : "\n") + line;
  }
  // With one part empty the other stands alone, without the blank line that parts them.
  if (row.reason.empty() || lines.empty()) return row.reason + lines;
  return row.reason + "\n\n" + lines;
}

}  // namespace velmora::ui
