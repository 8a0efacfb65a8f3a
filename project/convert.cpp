#include "project/convert.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/save.h"
#include "core/text.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

constexpr int64_t kKeptNameLength = 28;
const char kReplaceMarker = 'x';

// Builds JoinLines(SplitLines(text)) from text handed over in pieces, without holding the lines:
// every break (CR LF, a lone CR, a lone LF) becomes CR LF, the last line gets one too, and a NUL
// ends the text.
class LineJoiner {
 public:
  explicit LineJoiner(std::size_t expected) { out_.reserve(expected + expected / 16 + 64); }

  void Add(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && !ended_) {
      std::size_t run = i;
      while (run < piece.size() && !IsSpecial(piece[run])) ++run;
      if (run > i) {
        out_.append(piece, i, run - i);
        line_open_ = true;
        after_cr_ = false;
        i = run;
        continue;
      }
      const char c = piece[i++];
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
  static bool IsSpecial(char c) { return c == '\r' || c == '\n' || c == '\0'; }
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
// once parsed.
std::optional<XmlDocument> ParseProject(BatchContext& ctx, std::string text,
                                        std::size_t* text_size) {
  *text_size = text.size();
  try {
    return XmlDocument::Parse(text);
  } catch (const std::exception& e) {
    // Whatever stops the document from being read refuses this file only.
    ctx.ui.ShowNote(e.what());
    return std::nullopt;
  }
}

// The TYPE_ID element of a root child that is an object, or a null node.
XmlNode TypeIdOf(const XmlNode& child) {
  if (!child.HasChildNodes()) return XmlNode();
  return child.FindChild("TYPE_ID");
}

// Renames the mission, checks the objects and replaces their ids; false when the map is refused.
bool ConvertDocument(BatchContext& ctx, const std::string& path, XmlDocument& doc) {
  XmlNode mission = doc.RootChildElement("MISSION_NAME");
  const std::string name = mission.Text();
  if (Left(name, 3) == "KW_") {
    ctx.ui.ShowNote("Map already converted !!\n\n" + path);
    return false;
  }
  mission.SetText("KW_" + Left(name, kKeptNameLength));

  // Only the root's direct children and their own TYPE_ID are looked at; the loops below change
  // texts only, so the objects are found once.
  std::vector<XmlNode> type_ids;
  for (const XmlNode& child : doc.RootChildNodes()) {
    XmlNode type_id = TypeIdOf(child);
    if (!type_id) continue;
    if (!IsSourceTypeId(type_id.Text())) {
      ctx.ui.ShowNote("NO TAVU Map !\n\n" + path);
      return false;
    }
    type_ids.push_back(type_id);
  }

  if (!ctx.tables.HasReplacements()) return true;
  // A replaced id is marked first, so a substitute that is itself an old id is not replaced
  // again in this pass.
  for (XmlNode& type_id : type_ids) {
    const auto found = ctx.tables.FindReplacement(type_id.Text());
    if (!found) continue;
    type_id.SetText(kReplaceMarker + ctx.tables.NewIdList[*found]);
    AddReplaced(ctx.state, 1);
  }
  for (XmlNode& type_id : type_ids) {
    const std::string id = type_id.Text();
    if (!id.empty() && id[0] == kReplaceMarker) type_id.SetText(std::string_view(id).substr(1));
  }
  return true;
}

}  // namespace

void ConvertProject(BatchContext& ctx, const std::string& path) {
  ConvertProjectBytes(ctx, path, ctx.files.ReadFile(path));
}

void ConvertProjectBytes(BatchContext& ctx, const std::string& path, std::string bytes) {
  const DetectedKind detected = DetectKind(bytes);
  if (detected.kind != ProjectKind::Plain) bytes = Unpack(bytes, detected.kind, path);

  // The text is repaired as one string: a line list of a big map costs an allocation per line.
  if (!NormalizeProjectText(bytes, ctx.ui)) return;

  std::size_t text_size = 0;
  std::optional<XmlDocument> doc = ParseProject(ctx, std::move(bytes), &text_size);
  if (!doc) return;

  try {
    if (!ConvertDocument(ctx, path, *doc)) return;
  } catch (const XmlContentError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }

  if (detected.kind == ProjectKind::Plain) {
    // A plain project is written out only once the user has agreed to save it.
    FinishSave(ctx, path, [&] { return SerializedLines(*doc, text_size); });
  } else {
    std::string text = SerializedLines(*doc, text_size);
    doc.reset();
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::runtime_error(path + ": the converted project is too large to pack (" +
                               std::to_string(text.size()) + " bytes).");
    }
    const std::string packed = Pack(text, detected.kind, detected.header);
    std::string().swap(text);
    FinishSave(ctx, path, packed);
  }
  ctx.ui.SetStatus(Decimal(ctx.state.ReplaceCount) + " replaced");
}

}  // namespace velmora
