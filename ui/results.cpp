/*
 * Turns the end of a batch into one row for each file and words those rows for the list.
 * ResultRows keeps the raw result, which ShownResult later maps to the list's word.
 */
#include "ui/results.h"

namespace velmora::ui {

std::vector<ResultRow> ResultRows(const BatchEnd& end) {
  std::vector<ResultRow> rows;
  for (const FileReport& report : end.reports) {
    rows.push_back(ReportEntryOf(report));
  }
  const bool stopped = end.kind == BatchEnd::Kind::Stopped;
  // Relies on the reports standing for the first files, in order: with 5 files and 3 reports,
  // indexes 3 and 4 are filled in here.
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
  return row.result == "not reached" || row.result == "not_run" ? "not run" : row.result;
}

std::string ExplanationText(const ResultRow& row) {
  std::string lines;
  for (const std::string& line : ExplainLines(row.explanation)) {
    lines += (lines.empty() ? "" : "\n") + line;
  }
  if (row.reason.empty() || lines.empty()) return row.reason + lines;
  return row.reason + "\n\n" + lines;
}

}  // namespace velmora::ui
