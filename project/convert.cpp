#include "project/convert.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/converted.h"
#include "core/explanation.h"
#include "core/text.h"
#include "platform/thread_pool.h"
#include "project/container.h"
#include "project/deflate.h"
#include "project/normalize.h"
#include "project/xml_document.h"
#include "project/xml_positions.h"

namespace velmora {
namespace {

constexpr int64_t kKeptNameLength = 28;

// Builds JoinLines(SplitLines(text)) from text handed over in pieces, without holding the lines:
// every break (CR LF, a lone CR, a lone LF) becomes CR LF, the last line gets one too, and a NUL
// ends the text.
class LineJoiner {
 public:
  // The text is built in storage's memory (its content goes), moved to a bigger buffer where it
  // is too small: a document written out is seldom longer than the text it was read from. The
  // deflater, if any, is told of each block written.
  LineJoiner(ByteBuffer storage, std::size_t expected, ZlibStreamWriter* deflater)
      : out_(std::move(storage)), deflater_(deflater) {
    if (out_.size() < expected) out_ = ByteBuffer::Uninitialized(expected + expected / 16 + 64);
  }

  void Add(std::string_view piece) {
    const char* pos = piece.data();
    const char* const end = pos + piece.size();
    // The next CR, LF and NUL, each looked for again only once passed, so every byte is searched
    // once per kind; serialised documents are long runs without a break.
    const char* next[3] = {pos, pos, pos};
    while (pos < end && !ended_) {
      const char* brk = end;
      for (int k = 0; k < 3; ++k) {
        if (next[k] <= pos && next[k] != end) next[k] = Find(pos, end, kSpecial[k]);
        if (next[k] < brk) brk = next[k];
      }
      if (brk > pos) {
        Put(pos, static_cast<std::size_t>(brk - pos));
        line_open_ = true;
        after_cr_ = false;
        pos = brk;
        continue;
      }
      const char c = *pos++;
      if (c == '\0') {
        ended_ = true;
      } else if (c == '\n' && after_cr_) {
        after_cr_ = false;  // the LF of a CR LF already written
      } else {
        Put("\r\n", 2);
        line_open_ = false;
        after_cr_ = c == '\r';
      }
    }
    if (deflater_ != nullptr && used_ >= told_ + kDeflateBlockSize) {
      deflater_->Written(out_.data(), used_);
      told_ = used_;
    }
  }

  ByteBuffer Finish() {
    if (line_open_) Put("\r\n", 2);
    out_.Truncate(used_);
    return std::move(out_);
  }

 private:
  static constexpr char kSpecial[3] = {'\r', '\n', '\0'};
  static const char* Find(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
  }
  void Put(const char* bytes, std::size_t size) {
    if (size > out_.size() - used_) {
      if (deflater_ != nullptr) deflater_->Hold();
      ByteBuffer bigger = ByteBuffer::Uninitialized(used_ + size + (used_ + size) / 2 + 64);
      if (used_ != 0) std::memcpy(bigger.data(), out_.data(), used_);
      out_ = std::move(bigger);
    }
    std::memcpy(out_.data() + used_, bytes, size);
    used_ += size;
  }
  ByteBuffer out_;
  std::size_t used_ = 0;
  ZlibStreamWriter* deflater_;
  std::size_t told_ = 0;
  bool line_open_ = false;
  bool after_cr_ = false;
  bool ended_ = false;
};

// The lines of a text as the repair splits them (from 1) that begin after a lone CR: in the file
// as given, whose lines are counted by their LFs, each goes on the line before it. Empty for the
// usual text with no lone CR, which a quick pass tells.
std::vector<int64_t> LinesAfterLoneCr(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // a NUL ends the text
  constexpr std::size_t kBlock = 1 << 16;
  bool any = false;
  for (std::size_t at = 0; at + 1 < text.size() && !any; at += kBlock) {
    const std::size_t end = std::min(text.size() - 1, at + kBlock);
    unsigned lone = 0;
    for (std::size_t k = at; k < end; ++k) {
      lone |= static_cast<unsigned>(text[k] == '\r') & static_cast<unsigned>(text[k + 1] != '\n');
    }
    any = lone != 0;
  }
  std::vector<int64_t> lines;
  if (!any) return lines;
  int64_t line = 1;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
    } else if (text[k] == '\r') {
      ++line;
      if (k + 1 < text.size() && text[k + 1] == '\n') {
        ++k;
      } else {
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// The line of the file as given that holds the repaired text's line.
int64_t GivenLine(const std::vector<int64_t>& after_lone_cr, int64_t line) {
  return line - (std::upper_bound(after_lone_cr.begin(), after_lone_cr.end(), line) -
                 after_lone_cr.begin());
}

// Notes the parser's message for a text that does not parse. Only a text that does not parse
// refuses the file: a parse that ran out of memory or stopped early must not pass for either a
// bad map or a whole one, so it fails the batch (it is not caught here).
void NoteParseError(Conversion& value, const XmlParseError& e,
                    const std::vector<int64_t>& after_lone_cr) {
  value.Note(e.what());
  const std::string message = e.what();
  std::string rule = "the text does not parse as XML";
  const int64_t line = e.line();
  if (line > 0) {
    rule += " at line " + std::to_string(line);
    if (GivenLine(after_lone_cr, line) != line) {
      rule += " (line " + std::to_string(GivenLine(after_lone_cr, line)) + " of the file)";
    }
    if (e.column() > 0) rule += ", column " + std::to_string(e.column());
  }
  value.explanation.refusal = rule + ": " + message.substr(0, message.find('\n'));
}

// The converter's reading of a project, root child by root child as the parser hands them over:
// the first MISSION_NAME is renamed, every object's id is checked and, when the table replaces
// it, replaced. Nothing is decided while the text is read: what the rules decide in their order
// (the mission name's content, its prefix, the first object whose id cannot be read or is
// unknown) is decided once the text has parsed, from what is noted here. Each object is looked up
// in the table once, by the id it came with, so a substitute that is itself an old id of another
// line is never replaced in turn.
class ProjectReading : public XmlRootVisitor {
 public:
  explicit ProjectReading(const ReplaceTables& tables) : tables_(tables), unknown_ids_(unknown_) {}

  void Child(XmlNode child) override {
    if (!mission_seen_ && child.IsElement("MISSION_NAME")) {
      Rename(child);
      return;  // its content is one text or nothing: it holds no TYPE_ID
    }
    XmlNode type_id = TypeIdOf(child);
    if (!type_id) return;
    const std::size_t index = objects_++;
    std::string id;
    try {
      id = type_id.Text();
    } catch (const XmlContentError&) {
      if (!first_fault_) first_fault_ = std::current_exception();
      return;  // past the first fault: never read by the conversion
    }
    if (!tables_.IsSourceTypeId(id)) {
      refused_ = refused_ || !first_fault_;
      if (!first_fault_) first_fault_ = std::make_exception_ptr(Refused{});
      if (UnknownId* unknown = unknown_ids_.Add(id, [](const std::string& text) { return text; })) {
        unknown->id = id;
        first_unknown_object_.push_back(index);
      }
      return;
    }
    if (first_fault_) return;
    ++checked_;
    if (!tables_.HasReplacements()) return;
    // A pair that keeps its id ("OLD -> OLD") stops the lookup and replaces nothing.
    const auto found = tables_.FindReplacement(id);
    if (!found || tables_.KeepsId(*found)) return;
    type_id.SetText(tables_.NewIdList()[*found]);
    if (pairs_.empty()) pairs_.assign(tables_.NewIdList().size(), 0);
    ++pairs_[*found];
  }

  std::string AddedAtEnd() override { return mission_seen_ ? std::string() : "MISSION_NAME"; }
  void Added(XmlNode element) override { Rename(element); }

  // What the text, once parsed, comes to in the rules' order; true when the map is converted.
  bool Decide(Conversion& value, const std::string& path, std::string_view text,
              const std::vector<int64_t>& after_lone_cr) {
    if (mission_fault_) std::rethrow_exception(mission_fault_);
    value.explanation.missionNameBefore = name_;
    if (HasConvertedPrefix(name_)) {
      value.Note("Map already converted !!\n\n" + path);
      value.explanation.refusal = "the mission name \"" + name_ + "\" begins with " +
                                  kConvertedPrefix + ": the map is already converted";
      return false;
    }
    if (first_fault_ && !refused_) std::rethrow_exception(first_fault_);
    if (refused_) {
      value.Note("NO TAVU Map !\n\n" + path);
      Explain(value.explanation, text, after_lone_cr);
      return false;
    }
    value.explanation.missionNameAfter = kConvertedPrefix + Left(name_, kKeptNameLength);
    value.explanation.idsChecked = checked_;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      if (pairs_[k] == 0) continue;
      value.replaced += pairs_[k];
      value.explanation.replaced.push_back(
          {tables_.OldIdList()[k], tables_.NewIdList()[k], pairs_[k], tables_.SourceOf(k)});
    }
    return true;
  }

 private:
  struct Refused {};  // an unknown id was the first fault

  // The TYPE_ID element of a root child that is an object, or a null node. Only the root's
  // direct children and their own TYPE_ID are looked at.
  static XmlNode TypeIdOf(const XmlNode& child) {
    if (!child.HasChildNodes()) return XmlNode();
    return child.FindChild("TYPE_ID");
  }

  void Rename(XmlNode mission) {
    mission_seen_ = true;
    try {
      name_ = mission.Text();
    } catch (const XmlContentError&) {
      mission_fault_ = std::current_exception();
      return;
    }
    if (!HasConvertedPrefix(name_))
      mission.SetText(kConvertedPrefix + Left(name_, kKeptNameLength));
  }

  // The unknown ids of a refused map, each with its count and where it first stands.
  void Explain(Explanation& explanation, std::string_view text,
               const std::vector<int64_t>& after_lone_cr) {
    unknown_ids_.Finish();
    explanation.unknownIds = std::move(unknown_.unknownIds);
    explanation.moreUnknownIds = unknown_.moreUnknownIds;
    explanation.otherUnknownIds = std::move(unknown_.otherUnknownIds);
    explanation.refusal = unknown_.refusal;
    if (first_unknown_object_.empty()) return;
    const std::vector<TypeIdPlace> places = LocateTypeIds(text, first_unknown_object_.back() + 1);
    for (std::size_t k = 0; k < first_unknown_object_.size(); ++k) {
      if (first_unknown_object_[k] >= places.size()) break;
      UnknownId& unknown = explanation.unknownIds[k];
      const TypeIdPlace& place = places[first_unknown_object_[k]];
      unknown.line = place.line;
      unknown.sourceLine = GivenLine(after_lone_cr, place.line);
      unknown.element = place.element;
    }
  }

  const ReplaceTables& tables_;
  bool mission_seen_ = false;
  std::string name_;
  std::exception_ptr mission_fault_;
  std::size_t objects_ = 0;
  int64_t checked_ = 0;
  std::exception_ptr first_fault_;  // the first object whose id cannot be read or is unknown
  bool refused_ = false;            // that fault is an unknown id
  Explanation unknown_;             // the unknown ids, moved to the value for a refusal
  UnknownIdCollector<std::string> unknown_ids_;
  std::vector<std::size_t> first_unknown_object_;  // the object each kept id first stands in
  std::vector<int64_t> pairs_;                     // replaced, by the table's line
};

}  // namespace

Conversion ConvertProject(InputReader& input, const ReplaceTables& tables) {
  return ConvertProjectBytes(input.path(), input.Read(), tables, input.threads());
}

Conversion ConvertProjectBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, unsigned threads) {
  Conversion value;
  const DetectedKind detected = DetectKind(bytes);
  // The text is repaired into a buffer of its own, built beside the file's text, whose memory
  // the parse then takes (or gives back).
  ByteBuffer text;
  if (detected.kind != ProjectKind::Plain)
    bytes = UnpackBuffer(bytes, detected.kind, path, threads);
  const bool repaired = NormalizeProjectText(bytes.view(), &text, threads);
  const std::vector<int64_t> after_lone_cr =
      repaired ? LinesAfterLoneCr(bytes.view()) : std::vector<int64_t>();
  if (!repaired) {
    value.Error(kInvalidProjectText, kInvalidProjectCaption);
    value.explanation.refusal =
        "the text is not a project: it needs a line \"<NILE_PROJECT>\" and a line "
        "\"</NILE_PROJECT>\", each alone on its line";
    return value;
  }

  // The output is made as the text is read, then dropped when the map is refused. What composing
  // it meets is raised where the two kinds have always raised it: a packed project is written
  // and packed before the question, so its failure ends the file before anything is asked (the
  // conversion's failure); a plain project's text is the output as it is, so its failure is
  // raised only once the user has agreed to save it (the output's).
  const bool packed = detected.kind != ProjectKind::Plain;
  std::optional<ZlibStreamWriter> deflater;
  if (packed) deflater.emplace(threads);
  std::optional<LineJoiner> joiner;
  std::exception_ptr composing;
  try {
    // The file's text is given up before the parse: the output takes pages as it is written.
    bytes = ByteBuffer();
    joiner.emplace(ByteBuffer(), text.size(), packed ? &*deflater : nullptr);
  } catch (...) {  // the output's composing: raised now or at the save, as said above
    composing = std::current_exception();
  }
  ProjectReading reading(tables);
  try {
    const std::exception_ptr written =
        XmlDocument::Stream(text.view(), reading, [&](std::string_view piece) {
          if (joiner) joiner->Add(piece);
        });
    if (!composing) composing = written;
  } catch (const XmlParseError& e) {
    NoteParseError(value, e, after_lone_cr);
    return value;
  }
  if (!reading.Decide(value, path, text.view(), after_lone_cr)) return value;
  text = ByteBuffer();

  try {
    if (composing) std::rethrow_exception(composing);
    ByteBuffer lines = joiner->Finish();
    joiner.reset();
    if (!packed) {
      value.output = Output(std::move(lines));
    } else {
      ByteBuffer packed_file(Pack(lines.view(), detected.kind, detected.header, &*deflater));
      lines = ByteBuffer();
      value.output = Output(std::move(packed_file));
    }
  } catch (...) {  // the output's composing: raised now or at the save, as said above
    if (packed) throw;
    value.output = Output::Failed(std::current_exception());
  }
  return value;
}

}  // namespace velmora
