#include "project/convert.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

constexpr int64_t kKeptNameLength = 28;

// Builds JoinLines(SplitLines(text)) from text handed over in pieces, without holding the lines:
// every break (CR LF, a lone CR, a lone LF) becomes CR LF, the last line gets one too, and a NUL
// ends the text.
class LineJoiner {
 public:
  explicit LineJoiner(std::size_t expected) { out_.reserve(expected + expected / 16 + 64); }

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
        out_.append(pos, static_cast<std::size_t>(brk - pos));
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
        out_ += "\r\n";
        line_open_ = false;
        after_cr_ = c == '\r';
      }
    }
  }

  std::string Finish() {
    if (line_open_) out_ += "\r\n";
    return std::move(out_);
  }

 private:
  static constexpr char kSpecial[3] = {'\r', '\n', '\0'};
  static const char* Find(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
  }
  std::string out_;
  bool line_open_ = false;
  bool after_cr_ = false;
  bool ended_ = false;
};

// The serialised document as lines, each followed by CR LF.
std::string SerializedLines(const XmlDocument& doc, std::size_t expected) {
  LineJoiner joiner(expected);
  doc.Serialize([&joiner](std::string_view piece) { joiner.Add(piece); });
  return joiner.Finish();
}

// The parsed document, or nothing after the parser's message was shown. The text is released
// once parsed. Only a text that does not parse refuses the file: a parse that ran out of memory
// or stopped early must not pass for either a bad map or a whole one, so it fails the batch.
std::optional<XmlDocument> ParseProject(Conversion& value, std::string text,
                                        std::size_t* text_size) {
  *text_size = text.size();
  try {
    return XmlDocument::Parse(text);
  } catch (const XmlParseError& e) {
    value.Note(e.what());
    return std::nullopt;
  }
}

// The TYPE_ID element of a root child that is an object, or a null node.
XmlNode TypeIdOf(const XmlNode& child) {
  if (!child.HasChildNodes()) return XmlNode();
  return child.FindChild("TYPE_ID");
}

// Renames the mission, checks the objects and replaces their ids; false when the map is refused.
bool ConvertDocument(Conversion& value, const std::string& path, const ReplaceTables& tables,
                     XmlDocument& doc) {
  XmlNode mission = doc.RootChildElement("MISSION_NAME");
  const std::string name = mission.Text();
  if (Left(name, 3) == "KW_") {
    value.Note("Map already converted !!\n\n" + path);
    return false;
  }
  mission.SetText("KW_" + Left(name, kKeptNameLength));

  // Only the root's direct children and their own TYPE_ID are looked at; the loop below changes
  // texts only, so the objects and their ids are found once.
  struct Object {
    XmlNode type_id;
    std::string id;
  };
  std::vector<Object> objects;
  for (const XmlNode& child : doc.RootChildNodes()) {
    XmlNode type_id = TypeIdOf(child);
    if (!type_id) continue;
    std::string id = type_id.Text();
    if (!IsSourceTypeId(id)) {
      value.Note("NO TAVU Map !\n\n" + path);
      return false;
    }
    objects.push_back({type_id, std::move(id)});
  }

  if (!tables.HasReplacements()) return true;
  // Every object is looked up once, by the id it came with, so a substitute that is itself an old
  // id of another line is never replaced in turn. (Marking the replaced ids and stripping the
  // marks in a second pass gives the same: source ids never start with the mark.)
  for (Object& object : objects) {
    const auto found = tables.FindReplacement(object.id);
    if (!found) continue;
    object.type_id.SetText(tables.NewIdList()[*found]);
    ++value.replaced;
  }
  return true;
}

}  // namespace

Conversion ConvertProject(InputReader& input, const ReplaceTables& tables) {
  return ConvertProjectBytes(input.path(), input.Read(), tables);
}

Conversion ConvertProjectBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables) {
  Conversion value;
  const DetectedKind detected = DetectKind(bytes);
  // The text is repaired as one string (a line list of a big map costs an allocation per line),
  // built beside the file's text, which goes as soon as that is done.
  std::string text;
  if (detected.kind != ProjectKind::Plain) bytes = UnpackBuffer(bytes, detected.kind, path);
  const bool repaired = NormalizeProjectText(bytes.view(), &text);
  bytes = ByteBuffer();
  if (!repaired) {
    value.Error(kInvalidProjectText, kInvalidProjectCaption);
    return value;
  }

  std::size_t text_size = 0;
  std::optional<XmlDocument> doc = ParseProject(value, std::move(text), &text_size);
  if (!doc) return value;

  if (!ConvertDocument(value, path, tables, *doc)) return value;

  if (detected.kind == ProjectKind::Plain) {
    // A plain project's text is the output as it is. What composing it meets is raised only once
    // the user has agreed to save it.
    try {
      value.output = Output(ByteBuffer(SerializedLines(*doc, text_size)));
    } catch (...) {
      value.output = Output::Failed(std::current_exception());
    }
  } else {
    std::string text = SerializedLines(*doc, text_size);
    doc.reset();
    ByteBuffer packed(Pack(text, detected.kind, detected.header));
    std::string().swap(text);
    value.output = Output(std::move(packed));
  }
  return value;
}

}  // namespace velmora
