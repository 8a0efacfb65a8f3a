#pragma once
// An explanation (why a map was refused, what changed in it) told in plain words and as JSON, and
// the report of a whole batch: what every front end shows and saves, so that they agree.

#include <string>
#include <vector>

#include "batch/batch.h"
#include "core/explanation.h"
#include "core/tables.h"

namespace velmora {

// The explanation as lines of plain words, in the map's own bytes (names and ids unescaped; a
// front end escapes or decodes them as it shows text). A line about an item of the one before it
// begins with two spaces. Nothing known gives no line. For instance
//   refused: 2 type ids the old game does not know
//     1107 x3, first on line 32 (NILE_PROJECT/UNIT[12]/TYPE_ID)
//     88001 x1, on line 210 (NILE_PROJECT/BUILDING[40]/TYPE_ID)
// or
//   name "Oasis" -> "KW_Oasis"
//   replaced 1292 -> 2010 x2, 2010 -> 9070 x1 (3 of 412 ids)
//   saved as KW_oasis.npj
//   side files: copied .wac, kept .til (KW_oasis.til already there), no .bin
std::vector<std::string> ExplainLines(const Explanation& explanation);

// The explanation as JSON object members, without braces: "unknown_ids":[...],
// "more_unknown_ids":K,"refusal":"...","replaced":[...],"ids_checked":N,
// "mission_name":{"before":...,"after":...},"output":"...","shortened_from":"...",
// "side_files":[...] (a name not known is null).
std::string ExplanationJson(const Explanation& explanation);

// A JSON string literal for text: UTF-8 kept, other bytes read as Windows-1252.
std::string JsonString(const std::string& text);

// A JSON array of the items as string literals.
std::string JsonList(const std::vector<std::string>& items);

// The word a file's result is reported with: written, skipped (passed over for any reason), or
// the kind of what went wrong with it (refused, cancelled, failed).
const char* ResultName(const FileReport& report);

// What became of the files of a batch, as its summary counts them.
struct BatchCounts {
  std::size_t files = 0;  // the files counted: those the batch reached, or all after a stop
  long long written = 0;
  long long refused = 0;  // refused and cancelled
  long long skipped = 0;  // no converter for the name
  long long up_to_date = 0, kept = 0, failed = 0, not_run = 0;
  bool dry_run = false;     // "would be written"
  bool update = false;      // the up-to-date ones are counted
  bool no_clobber = false;  // the outputs kept are counted
  bool keep_going = false;  // the failed ones are counted, when there are
  std::string failed_at;    // the file whose failure ended the batch, as it is to be shown
};

// The summary's line of counts, in the terminal's words: "40 files: 37 written, 2 refused,
// 0 skipped, 1 failed", with ", U up to date" under update, ", K already there" under
// no_clobber, ", F failed" under keep_going when a file failed, ", N not run" after a stop and
// "; batch ended by a failure at FILE" when one did. No line break.
std::string CountsLine(const BatchCounts& counts);

// Counts report in counts (the files, the outcome's number).
void Count(BatchCounts& counts, const FileReport& report);

// One file of a batch's report.
struct ReportEntry {
  std::string path;
  std::string result;  // as ResultName gives it, "not reached" or "not_run"
  std::string reason;
  std::vector<std::string> outputs;
  Explanation explanation;
};

// The entry for a file the batch was done with.
ReportEntry ReportEntryOf(const FileReport& report);

// The report of a batch: a JSON object whose "tables" lists the tables files the batch used, in
// order ({"file":...,"sha256":...,"ids":N,"pairs":P}), and whose "files" lists one object per
// file, each with "path", "result", "reason", "outputs" and the explanation's members
// (ExplanationJson); one object a line.
std::string ReportJson(const std::vector<TablesFile>& tables,
                       const std::vector<ReportEntry>& entries);

}  // namespace velmora
