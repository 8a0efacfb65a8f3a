/*
 * Turns what is known about a converted or refused map into plain lines and into JSON, and sums up
 * a whole batch. ExplainLines and ExplanationJson read the same Explanation independently, so a
 * new field has to be added to both. For a batch, Count tallies each FileReport for CountsLine,
 * while ReportEntryOf reduces it to an entry that ReportJson later writes out with
 * ExplanationJson. Text values enter the JSON through JsonString, which does the escaping.
 */
#include "batch/explain.h"

#include <cstdint>
#include <optional>

#include "core/cp1252.h"
#include "core/text.h"

namespace velmora {
namespace {

std::string Number(int64_t n) {
  return std::to_string(n);
}

// "1107 x3, first on line 32 (NILE_PROJECT/UNIT[12]/TYPE_ID)", "88001 x1, in record 4 at byte
// 180": the line of the file as given where it is known.
std::string UnknownIdLine(const UnknownId& unknown) {
  std::string line =
      unknown.id + " x" + Number(unknown.count) + (unknown.count > 1 ? ", first" : ",");
  const std::optional<int64_t>& shown_line = unknown.sourceLine ? unknown.sourceLine : unknown.line;
  if (shown_line) {
    line += " on line " + Number(*shown_line);
    if (!unknown.element.empty()) line += " (" + unknown.element + ")";
  } else if (unknown.record) {
    line += " in record " + Number(*unknown.record);
    if (unknown.offset) line += " at byte " + Number(*unknown.offset);
  } else if (!unknown.element.empty()) {
    line += " in " + unknown.element;
  }
  return line;
}

std::string SideFilesLine(const std::vector<SideFileOutcome>& sides) {
  std::string line;
  // The first item brings the heading and later ones a comma, so the four passes below need not
  // know which of them finds something first. They group the files by result (copied, kept, not
  // copied, absent) and keep the given order within each group.
  const auto add = [&line](const std::string& item) {
    line += (line.empty() ? "side files: " : ", ") + item;
  };
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::Copied) add("copied " + side.extension);
  }
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::Kept) {
      add("kept " + side.extension + " (" + FileName(side.target) + " already there)");
    }
  }
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::NotCopied) {
      add(side.extension + " not copied: " + side.reason);
    }
  }
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::Absent) add("no " + side.extension);
  }
  return line;
}

std::string OptionalString(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

std::string OptionalNumber(const char* name, const std::optional<int64_t>& n) {
  // Brings its own leading comma, so it can only follow another member of the same object.
  return std::string(",\"") + name + "\":" + (n ? Number(*n) : "null");
}

const char* SideResultName(SideFileResult result) {
  switch (result) {
    case SideFileResult::Copied: return "copied";
    case SideFileResult::Kept: return "kept";
    case SideFileResult::NotCopied: return "not copied";
    case SideFileResult::Absent: return "absent";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a new one.
  return "absent";
}

}  // namespace

std::vector<std::string> ExplainLines(const Explanation& e) {
  std::vector<std::string> lines;
  // The list may be cut short, with the rest only counted: 3 ids listed and moreUnknownIds 2 are
  // told as 5 type ids, followed by three lines and "and 2 more". When there are unknown ids, the
  // refusal text itself is not repeated.
  if (!e.unknownIds.empty() || e.moreUnknownIds > 0) {
    // The refusal's words are those below.
    const int64_t different = static_cast<int64_t>(e.unknownIds.size()) + e.moreUnknownIds;
    lines.push_back("refused: " + Number(different) +
                    (different == 1 ? " type id the old game does not know"
                                    : " type ids the old game does not know"));
    for (const UnknownId& unknown : e.unknownIds) lines.push_back("  " + UnknownIdLine(unknown));
    if (e.moreUnknownIds > 0) lines.push_back("  and " + Number(e.moreUnknownIds) + " more");
  } else if (!e.refusal.empty()) {
    lines.push_back("refused: " + e.refusal);
  }
  if (e.missionNameBefore && e.missionNameAfter) {
    lines.push_back("name \"" + *e.missionNameBefore + "\" -> \"" + *e.missionNameAfter + "\"");
  }
  // What was replaced is told for a map that was not refused (written, or its question answered
  // with Cancel).
  const bool refused = !e.unknownIds.empty() || e.moreUnknownIds > 0 || !e.refusal.empty();
  // A map whose ids were checked without finding one to replace still gets a line, such as
  // "replaced nothing (0 of 412 ids)". When no ids were checked and none replaced, the line is
  // left out.
  if (!refused && (!e.replaced.empty() || e.idsChecked > 0)) {
    std::string line = "replaced ";
    int64_t total = 0;
    for (std::size_t i = 0; i < e.replaced.size(); ++i) {
      const ReplacedId& pair = e.replaced[i];
      line += (i > 0 ? ", " : "") + pair.oldId + " -> " + pair.newId + " x" + Number(pair.count);
      if (!pair.source.empty()) line += " (" + pair.source + ")";
      // The total adds up occurrences, not pairs: "1292 -> 2010 x2" and "2010 -> 9070 x1" make 3.
      total += pair.count;
    }
    if (e.replaced.empty()) line += "nothing";
    lines.push_back(line + " (" + Number(total) + " of " + Number(e.idsChecked) + " ids)");
  }
  if (!e.output.empty()) {
    std::string line = "saved as " + FileName(e.output);
    if (!e.shortenedFrom.empty()) line += " (shortened from " + e.shortenedFrom + ")";
    lines.push_back(line);
  }
  if (!e.sideFiles.empty()) lines.push_back(SideFilesLine(e.sideFiles));
  return lines;
}

std::string ExplanationJson(const Explanation& e) {
  // Starts with neither brace nor comma, so the caller places the members inside its own object,
  // as ReportJson does after "outputs".
  std::string out = "\"unknown_ids\":[";
  for (std::size_t i = 0; i < e.unknownIds.size(); ++i) {
    const UnknownId& unknown = e.unknownIds[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + JsonString(unknown.id) + ",\"count\":" + Number(unknown.count);
    // A record or an offset marks an id found by position, and both keys are then written, null
    // for the one not known. Otherwise line, source_line and element are written instead, so a
    // reader of the JSON must expect either set of keys.
    if (unknown.record || unknown.offset) {
      out += OptionalNumber("record", unknown.record) + OptionalNumber("offset", unknown.offset);
    } else {
      out += OptionalNumber("line", unknown.line) +
             OptionalNumber("source_line", unknown.sourceLine) +
             ",\"element\":" + JsonString(unknown.element);
    }
    out += '}';
  }
  out += "],\"more_unknown_ids\":" + Number(e.moreUnknownIds);
  out += ",\"refusal\":" + JsonString(e.refusal) + ",\"replaced\":[";
  for (std::size_t i = 0; i < e.replaced.size(); ++i) {
    const ReplacedId& pair = e.replaced[i];
    if (i > 0) out += ',';
    out += "{\"old\":" + JsonString(pair.oldId) + ",\"new\":" + JsonString(pair.newId) +
           ",\"count\":" + Number(pair.count);
    // Only a pair of a tables file says where it comes from.
    if (!pair.source.empty()) out += ",\"source\":" + JsonString(pair.source);
    out += "}";
  }
  out += "],\"ids_checked\":" + Number(e.idsChecked);
  out += ",\"mission_name\":{\"before\":" + OptionalString(e.missionNameBefore) +
         ",\"after\":" + OptionalString(e.missionNameAfter) + "}";
  out +=
      ",\"output\":" + JsonString(e.output) + ",\"shortened_from\":" + JsonString(e.shortenedFrom);
  out += ",\"side_files\":[";
  for (std::size_t i = 0; i < e.sideFiles.size(); ++i) {
    const SideFileOutcome& side = e.sideFiles[i];
    if (i > 0) out += ',';
    out += "{\"extension\":" + JsonString(side.extension) + ",\"result\":\"" +
           SideResultName(side.result) + "\",\"target\":" + JsonString(side.target);
    // Why a side file that is there was not copied.
    if (side.result == SideFileResult::NotCopied) out += ",\"reason\":" + JsonString(side.reason);
    out += '}';
  }
  return out + "]";
}

std::string JsonString(const std::string& text) {
  // Decoded before escaping, so the loop works on UTF-8. Bytes from 0x80 on belong to longer
  // characters and pass through unchanged.
  const std::string utf8 = DisplayUtf8(text);
  std::string out = "\"";
  static const char kHex[] = "0123456789abcdef";
  for (char ch : utf8) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the test for control
    // characters below and be escaped by mistake.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(items[i]);
  }
  return out + "]";
}

const char* ResultName(const FileReport& report) {
  if (report.error) return KindName(report.error->kind);
  // Up-to-date and kept files are both called "skipped" here, although Count keeps them apart from
  // the skipped ones.
  return report.Is(FileOutcome::Written) ? "written" : "skipped";
}

std::string CountsLine(const BatchCounts& c) {
  std::string text = Number(static_cast<int64_t>(c.files)) +
                     (c.files == 1 ? " file: " : " files: ") + Number(c.written) +
                     (c.dry_run ? " would be written, " : " written, ") + Number(c.refused) +
                     " refused, " + Number(c.skipped) + " skipped";
  // The optional parts follow the run's settings, not only the numbers: under update even "0 up to
  // date" is shown, while failures need both keep_going and a number above zero.
  if (c.update) text += ", " + Number(c.up_to_date) + " up to date";
  if (c.no_clobber) text += ", " + Number(c.kept) + " already there";
  if (c.keep_going && c.failed > 0) text += ", " + Number(c.failed) + " failed";
  if (c.not_run > 0) text += ", " + Number(c.not_run) + " not run";
  if (!c.failed_at.empty()) text += "; batch ended by a failure at " + c.failed_at;
  return text;
}

void Count(BatchCounts& counts, const FileReport& report) {
  ++counts.files;
  // An error decides alone and the outcome is then not looked at, so no file is counted twice.
  // not_run, failed_at and the flags are not touched here and are for the caller to set.
  if (report.error) {
    switch (report.error->kind) {
      case FileError::Kind::Refused:
      case FileError::Kind::Cancelled: ++counts.refused; break;
      case FileError::Kind::Failed: ++counts.failed; break;
    }
    return;
  }
  switch (report.outcome) {
    case FileOutcome::Written: ++counts.written; break;
    case FileOutcome::Skipped: ++counts.skipped; break;
    case FileOutcome::UpToDate: ++counts.up_to_date; break;
    case FileOutcome::Kept: ++counts.kept; break;
  }
}

ReportEntry ReportEntryOf(const FileReport& report) {
  ReportEntry entry{report.path, ResultName(report), report.Reason(), report.outputs,
                    report.explanation};
  // Only a census counts them; a report may be kept for every file of a big batch.
  entry.explanation.otherUnknownIds.clear();
  // clear() alone keeps the vector's capacity; this asks for the memory back, which matters when
  // an entry is held for each file.
  entry.explanation.otherUnknownIds.shrink_to_fit();
  return entry;
}

std::string ReportJson(const std::vector<TablesFile>& tables,
                       const std::vector<ReportEntry>& entries) {
  std::string text = "{\"tables\":[";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TablesFile& file = tables[i];
    // The std::string is needed: the separator and the literal after it are both character
    // pointers, which cannot be added.
    text += (i > 0 ? ",\n" : "\n") + std::string("{\"file\":") + JsonString(file.name) +
            ",\"sha256\":" + JsonString(file.sha256) + ",\"ids\":" + Number(file.ids) +
            ",\"pairs\":" + Number(file.pairs) + "}";
  }
  // The line break is written only after a list with something in it, so no tables gives
  // "tables":[] on one line.
  text += tables.empty() ? "],\"files\":[" : "\n],\"files\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ReportEntry& entry = entries[i];
    // The separator goes before each entry, so the last one has no trailing comma, which JSON
    // would not allow.
    text += i > 0 ? ",\n" : "\n";
    text += "{\"path\":" + JsonString(entry.path) + ",\"result\":" + JsonString(entry.result) +
            ",\"reason\":" + JsonString(entry.reason) + ",\"outputs\":" + JsonList(entry.outputs) +
            "," + ExplanationJson(entry.explanation) + "}";
  }
  return text + "\n]}\n";
}

}  // namespace velmora
