#include "ui/results.h"

#include "core/cp1252.h"
#include "core/text.h"

namespace velmora::ui {
namespace {

const char* ResultName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Written: return "written";
    case FileOutcome::Refused: return "refused";
    case FileOutcome::Cancelled: return "cancelled";
    case FileOutcome::Failed: return "failed";
    case FileOutcome::Skipped:
    case FileOutcome::UpToDate: return "skipped";
  }
  return "skipped";
}

// The explanation in plain words, a line each.
std::vector<std::string> ExplainLines(const Explanation& e) {
  std::vector<std::string> lines;
  if (!e.unknownIds.empty()) {
    lines.push_back("refused: " + std::to_string(e.unknownIds.size() + e.moreUnknownIds) +
                    " type ids the old game does not know");
    for (const UnknownId& id : e.unknownIds) {
      lines.push_back("  " + id.id + " x" + std::to_string(id.count));
    }
  } else if (!e.refusal.empty()) {
    lines.push_back("refused: " + e.refusal);
  }
  if (e.missionNameBefore && e.missionNameAfter) {
    lines.push_back("name \"" + *e.missionNameBefore + "\" -> \"" + *e.missionNameAfter + "\"");
  }
  if (!e.replaced.empty()) {
    std::string line = "replaced";
    for (const ReplacedId& r : e.replaced) {
      line += (line.size() > 8 ? ", " : " ") + r.oldId + " -> " + r.newId + " x" +
              std::to_string(r.count);
    }
    lines.push_back(line);
  }
  if (!e.output.empty()) lines.push_back("saved as " + e.output);
  return lines;
}

std::string JsonString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : DisplayUtf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<ResultRow> ResultRows(const BatchEnd& end) {
  std::vector<ResultRow> rows;
  for (const FileReport& report : end.reports) {
    rows.push_back({report.path, ResultName(report.outcome), report.reason, report.outputs,
                    report.explanation});
  }
  const bool stopped = end.kind == BatchEnd::Kind::Stopped;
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

std::string ReportText(const std::vector<ResultRow>& rows) {
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ResultRow& row = rows[i];
    std::string outputs = "[";
    for (std::size_t j = 0; j < row.outputs.size(); ++j) {
      outputs += (j > 0 ? "," : "") + JsonString(row.outputs[j]);
    }
    text += (i > 0 ? ",\n" : "") + std::string("{\"path\":") + JsonString(row.path) +
            ",\"result\":" + JsonString(row.result) + ",\"reason\":" + JsonString(row.reason) +
            ",\"outputs\":" + outputs + "]}";
  }
  return text + (rows.empty() ? "]\n" : "\n]\n");
}

}  // namespace velmora::ui
