#include "project/convert.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/converted.h"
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

// The serialised document as lines, each followed by CR LF, built in storage's memory.
ByteBuffer SerializedLines(const XmlDocument& doc, ByteBuffer storage, std::size_t expected,
                           ThreadShare threads, ZlibStreamWriter* deflater = nullptr) {
  LineJoiner joiner(std::move(storage), expected, deflater);
  doc.Serialize([&joiner](std::string_view piece) { joiner.Add(piece); }, threads);
  return joiner.Finish();
}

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

// The parsed document, or nothing after the parser's message was noted. Only a text that does not
// parse refuses the file: a parse that ran out of memory or stopped early must not pass for
// either a bad map or a whole one, so it fails the batch.
std::optional<XmlDocument> ParseProject(Conversion& value, std::string_view text,
                                        const std::vector<int64_t>& after_lone_cr, ByteBuffer spare,
                                        ThreadShare threads) {
  try {
    return XmlDocument::Parse(text, kMaxDocumentItems, std::move(spare), threads);
  } catch (const XmlParseError& e) {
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
    return std::nullopt;
  }
}

// The TYPE_ID element of a root child that is an object, or a null node.
XmlNode TypeIdOf(const XmlNode& child) {
  if (!child.HasChildNodes()) return XmlNode();
  return child.FindChild("TYPE_ID");
}

// An object whose id the table replaces: its TYPE_ID and the table's line. Only the root's
// direct children and their own TYPE_ID are looked at.
struct Replaced {
  XmlNode type_id;
  std::size_t line = 0;
};

// The unknown ids of a refused map, each with its count and where it first stands; objects is
// the number of objects before the first unknown one (they were read already).
void GatherUnknownIds(Conversion& value, const ReplaceTables& tables, const XmlDocument& doc,
                      std::string_view text, const std::vector<int64_t>& after_lone_cr) {
  Explanation& explanation = value.explanation;
  UnknownIdCollector<std::string> unknown_ids(explanation);
  std::vector<std::size_t> first_object;  // the object each kept id first stands in
  std::size_t object = 0;
  for (const XmlNode& child : doc.RootChildNodes()) {
    const XmlNode type_id = TypeIdOf(child);
    if (!type_id) continue;
    const std::size_t index = object++;
    std::string id;
    try {
      id = type_id.Text();
    } catch (const XmlContentError&) {
      continue;  // past the id that refused the map: never read by the conversion
    }
    if (tables.IsSourceTypeId(id)) continue;
    if (UnknownId* unknown = unknown_ids.Add(id, [](const std::string& text) { return text; })) {
      unknown->id = id;
      first_object.push_back(index);
    }
  }
  unknown_ids.Finish();
  if (first_object.empty()) return;
  const std::vector<TypeIdPlace> places = LocateTypeIds(text, first_object.back() + 1);
  for (std::size_t k = 0; k < first_object.size(); ++k) {
    if (first_object[k] >= places.size()) break;
    UnknownId& unknown = explanation.unknownIds[k];
    const TypeIdPlace& place = places[first_object[k]];
    unknown.line = place.line;
    unknown.sourceLine = GivenLine(after_lone_cr, place.line);
    unknown.element = place.element;
  }
}

// The objects of a map whose ids the table replaces, in text order, a range of the root's
// children after another.
using Replacements = std::vector<std::vector<Replaced>>;

// Renames the mission and checks the objects; the objects whose ids to replace, or nothing when
// the map is refused. text is the text doc was parsed from. Each object is looked up in the
// table once, by the id it came with, so a substitute that is itself an old id of another line
// is never replaced in turn. The objects are checked on at most threads.
std::optional<Replacements> CheckDocument(Conversion& value, const std::string& path,
                                          XmlDocument& doc, const ReplaceTables& tables,
                                          std::string_view text,
                                          const std::vector<int64_t>& after_lone_cr,
                                          ThreadShare threads) {
  XmlNode mission = doc.RootChildElement("MISSION_NAME");
  const std::string name = mission.Text();
  value.explanation.missionNameBefore = name;
  if (HasConvertedPrefix(name)) {
    value.Note("Map already converted !!\n\n" + path);
    value.explanation.refusal = "the mission name \"" + name + "\" begins with " +
                                kConvertedPrefix + ": the map is already converted";
    return std::nullopt;
  }
  const std::string new_name = kConvertedPrefix + Left(name, kKeptNameLength);
  mission.SetText(new_name);

  // The loop after this one changes texts only, so the objects and their ids are found once:
  // in ranges of the root's children on several threads, each range up to the first object that
  // refuses the map or whose id cannot be read. The first such object in the text decides.
  constexpr std::size_t kRange = 4096;
  const std::vector<XmlNode> starts = doc.RootChildSteps(kRange);
  struct Range {
    std::vector<Replaced> replaced;
    int64_t objects = 0;
    bool refused = false;
    std::exception_ptr failure;
  };
  std::vector<Range> ranges(starts.size());
  ParallelFor(
      ranges.size(),
      [&](std::size_t r) {
        Range& range = ranges[r];
        try {
          XmlNode child = starts[r];
          for (std::size_t k = 0; k < kRange && child; ++k, child = child.NextSibling()) {
            XmlNode type_id = TypeIdOf(child);
            if (!type_id) continue;
            const std::string id = type_id.Text();
            if (!tables.IsSourceTypeId(id)) {
              range.refused = true;
              return;
            }
            ++range.objects;
            if (!tables.HasReplacements()) continue;
            // A pair that keeps its id ("OLD -> OLD") stops the lookup and replaces nothing.
            const auto found = tables.FindReplacement(id);
            if (found && !tables.KeepsId(*found)) range.replaced.push_back({type_id, *found});
          }
        } catch (...) {  // a range's own: the first range in text order that failed decides
          range.failure = std::current_exception();
        }
      },
      threads);
  Replacements replacements;
  int64_t count = 0;
  for (Range& range : ranges) {
    if (range.failure) std::rethrow_exception(range.failure);
    if (range.refused) {
      value.Note("NO TAVU Map !\n\n" + path);
      GatherUnknownIds(value, tables, doc, text, after_lone_cr);
      return std::nullopt;
    }
    count += range.objects;
    replacements.push_back(std::move(range.replaced));
  }
  value.explanation.missionNameAfter = new_name;
  value.explanation.idsChecked = count;
  return replacements;
}

// Replaces the ids found to be replaced, in text order.
void ReplaceIds(Conversion& value, const ReplaceTables& tables, Replacements& replacements) {
  std::vector<int64_t> pairs;
  for (std::vector<Replaced>& range : replacements) {
    for (Replaced& object : range) {
      object.type_id.SetText(tables.NewIdList()[object.line]);
      ++value.replaced;
      if (pairs.empty()) pairs.assign(tables.NewIdList().size(), 0);
      ++pairs[object.line];
    }
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k] != 0) {
      value.explanation.replaced.push_back(
          {tables.OldIdList()[k], tables.NewIdList()[k], pairs[k], tables.SourceOf(k)});
    }
  }
}

}  // namespace

Conversion ConvertProject(InputReader& input, const ReplaceTables& tables) {
  return ConvertProjectBytes(input.path(), input.Read(), tables, input.threads());
}

Conversion ConvertProjectBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, ThreadShare threads) {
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

  const std::size_t text_size = text.size();
  std::optional<XmlDocument> doc =
      ParseProject(value, text.view(), after_lone_cr, std::move(bytes), threads);
  if (!doc) return value;
  std::optional<Replacements> objects =
      CheckDocument(value, path, *doc, tables, text.view(), after_lone_cr, threads);
  // The text is needed no more once the objects are checked (a refusal says where they stand);
  // its memory, already in use, then takes the output rather than new pages.
  ByteBuffer storage = std::move(text);
  if (!objects) return value;
  ReplaceIds(value, tables, *objects);
  objects.reset();

  // What composing the output meets is raised where the two kinds have always raised it: a
  // packed project is serialised and packed before the question, so its failure ends the file
  // before anything is asked (the conversion's failure); a plain project's text is the output as
  // it is, so its failure is raised only once the user has agreed to save it (the output's).
  try {
    if (detected.kind == ProjectKind::Plain) {
      value.output = Output(SerializedLines(*doc, std::move(storage), text_size, threads));
    } else {
      // The text's blocks are deflated while the rest is still being written.
      ZlibStreamWriter deflater(threads);
      ByteBuffer packed_text =
          SerializedLines(*doc, std::move(storage), text_size, threads, &deflater);
      doc.reset();
      ByteBuffer packed(Pack(packed_text.view(), detected.kind, detected.header, &deflater));
      packed_text = ByteBuffer();
      value.output = Output(std::move(packed));
    }
  } catch (...) {  // the output's composing: raised now or at the save, as said above
    if (detected.kind != ProjectKind::Plain) throw;
    value.output = Output::Failed(std::current_exception());
  }
  return value;
}

}  // namespace velmora
