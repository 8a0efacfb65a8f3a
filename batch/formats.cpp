// The one table of map formats.
#include "batch/formats.h"

#include <algorithm>

#include "core/bytes.h"
#include "mission/mission.h"
#include "project/container.h"
#include "project/convert.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

// Charged on top of the file's own size, so both project estimates have the form size + 12 * text.
constexpr uint64_t kProjectCostPerTextByte = 12;  // the parsed document and the texts beside it
constexpr uint64_t kMissionCostPerByte = 2;       // the buffer and the bytes kept for the save

// The file is its own text here, so the head goes unread: a file of 1,000 bytes counts as 1,000 +
// 12,000 = 13,000.
uint64_t PlainProjectMemory(std::string_view, uint64_t size) {
  return size + kProjectCostPerTextByte * size;
}

// A packed project declares the size of its text in its header.
uint64_t PackedProjectMemory(std::string_view head, uint64_t size) {
  uint64_t text = size;
  // A head too short to hold the whole four-byte field leaves text at the file's size, so the file
  // is then counted like a plain project.
  if (head.size() >= kUnpackedSizeOffset + 4) {
    // The header's figure is only a claim, and the cap keeps it from raising the estimate without
    // bound. A packed file of 1,000 bytes that declares 10,000 counts as 1,000 + 120,000 =
    // 121,000.
    text = std::min<uint64_t>(ReadU32Le(head, kUnpackedSizeOffset), kMaxUnpackedSize);
  }
  return size + kProjectCostPerTextByte * text;
}

uint64_t MissionMemory(std::string_view, uint64_t size) {
  return kMissionCostPerByte * size;
}

bool HasMagic(const MapFormat& format, std::string_view head) {
  for (const Magic& magic : format.magic) {
    // Only a magic fixed at offset 0 is tried, so the plain project's, which may start anywhere up
    // to 1024, never matches here. A head shorter than the magic gives a shorter view, which
    // compares unequal.
    if (magic.last_offset == 0 && head.substr(0, magic.value.size()) == magic.value) return true;
  }
  return false;
}

}  // namespace

const std::vector<MapFormat>& MapFormats() {
  // Built on the first call and constant from then on, so the pointers FormatForExtension hands
  // out stay valid. The order of the entries is also the order of the dialog's patterns and of
  // both extension lists.
  static const std::vector<MapFormat> formats = {
      // The root element near the start, after an XML declaration or a byte-order mark if any;
      // ranked above application/xml's own "<?xml" rule, so a project is not taken for plain XML.
      {"project",
       {".npj"},
       "npj",
       "TAVU map project",
       "application/x-tavu-project",
       "application/xml",
       "NILE_PROJECT",
       {{"<NILE_PROJECT", 1024}},
       90,
       &PlainProjectMemory,
       &PrepareXmlParser,
       &ConvertProject},
      {"packed project",
       {".npz"},
       "npz",
       "TAVU packed map project",
       "application/x-tavu-packed-project",
       "",
       "",
       {{"1ZPN", 0}, {"0ZPN", 0}},
       60,
       &PackedProjectMemory,
       &PrepareXmlParser,
       &ConvertProject},
      {"mission",
       {".bms"},
       "bms",
       "TAVU mission",
       "application/x-tavu-mission",
       "",
       "",
       {{std::string("BMS\x13", 4), 0}},
       60,
       &MissionMemory,
       nullptr,
       &ConvertMission},
  };
  return formats;
}

const MapFormat* FormatForExtension(const std::string& lowerExtension) {
  for (const MapFormat& format : MapFormats()) {
    for (const std::string& extension : format.extensions) {
      // An exact comparison: ".NPJ" or "npj" without its dot finds nothing, so the caller
      // lower-cases first.
      if (lowerExtension == extension) return &format;
    }
  }
  return nullptr;
}

ConvertFn FindConverter(const std::string& lowerExtension) {
  const MapFormat* format = FormatForExtension(lowerExtension);
  return format != nullptr ? format->convert : nullptr;
}

uint64_t ConversionMemory(std::string_view head, uint64_t size) {
  for (const MapFormat& format : MapFormats()) {
    if (HasMagic(format, head)) return format.memory(head, size);
  }
  // Plain projects end up here too, since HasMagic passes over their magic; their own entry names
  // the same function, so the estimate is the same.
  return PlainProjectMemory(head, size);
}

uint64_t ConversionMemory(std::string_view bytes) {
  // The size is taken from the view, so bytes has to be the file's whole content; a file of fewer
  // than 16 bytes just gives a shorter head.
  return ConversionMemory(bytes.substr(0, 16), bytes.size());
}

DialogFilterEntry DialogFilter() {
  DialogFilterEntry entry;
  for (const MapFormat& format : MapFormats()) {
    // Each name brings its own hyphen, so the text grows as "npj-", then "npj-, npz-"; the last
    // hyphen comes off after the loop.
    entry.name += (entry.name.empty() ? "" : ", ") + format.dialog_name + "-";
    for (const std::string& extension : format.extensions)
      entry.patterns.push_back("*" + extension);
  }
  // "npj-, npz-, bms-" names the last one "bms files" instead.
  if (!entry.name.empty()) entry.name.pop_back();
  entry.name += " files";
  return entry;
}

std::string MapExtensionWords() {
  // Gathered first because the word before the last extension depends on how many there are over
  // all the formats.
  std::vector<std::string> all;
  for (const MapFormat& format : MapFormats()) {
    all.insert(all.end(), format.extensions.begin(), format.extensions.end());
  }
  std::string words;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The first position is tested before the last, so a single extension gets no "and".
    words += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i];
  }
  return words;
}

namespace {

// Text for an attribute value of the MIME file.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A magic value as shared-mime-info reads it: a byte outside printable ASCII, and the backslash,
// written as an escape.
std::string MagicValue(const std::string& value) {
  std::string out;
  for (const char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and its shift would index kHex
    // out of range. Byte 0x13 gives digits 1 and 3, written \x13.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\') {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  // XML escaping comes last and leaves the \x escapes whole, as they hold no character it
  // replaces; the "<" of a magic becomes "&lt;" here.
  return XmlEscaped(out);
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    // ASCII letters only, whatever the locale; the dot and any digits pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string SharedMimeInfo() {
  std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- The map kinds Velmora opens, for file managers' \"Open with\", made from its table of\n"
      "     map formats when it is built. Each is known by its name and by its first bytes, so a\n"
      "     renamed map is still recognised; each type's icon is the one of its name in the\n"
      "     hicolor theme (application-x-tavu-project and so on). -->\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const MapFormat& format : MapFormats()) {
    file += "  <mime-type type=\"" + XmlEscaped(format.mime_type) + "\">\n";
    file += "    <comment>" + XmlEscaped(format.description) + "</comment>\n";
    if (!format.mime_parent.empty()) {
      file += "    <sub-class-of type=\"" + XmlEscaped(format.mime_parent) + "\"/>\n";
    }
    for (const std::string& extension : format.extensions) {
      // Two patterns for each extension, "*.npj" and "*.NPJ"; a mixed spelling such as ".Npj" is
      // not listed.
      for (const std::string& spelling : {extension, UpperCase(extension)}) {
        file += "    <glob pattern=\"*" + XmlEscaped(spelling) + "\"/>\n";
      }
    }
    if (!format.magic.empty()) {
      file += "    <magic priority=\"" + std::to_string(format.magic_priority) + "\">\n";
      for (const Magic& magic : format.magic) {
        // A range is written as first:last, so the project's magic gets "0:1024" and the others
        // plain "0".
        const std::string offset =
            magic.last_offset == 0 ? "0" : "0:" + std::to_string(magic.last_offset);
        file += "      <match type=\"string\" offset=\"" + offset + "\" value=\"" +
                MagicValue(magic.value) + "\"/>\n";
      }
      file += "    </magic>\n";
    }
    if (!format.xml_root.empty()) {
      file +=
          "    <root-XML namespaceURI=\"\" localName=\"" + XmlEscaped(format.xml_root) + "\"/>\n";
    }
    file += "  </mime-type>\n";
  }
  return file + "</mime-info>\n";
}

void PrepareConverters() {
  for (const MapFormat& format : MapFormats()) {
    // Both project formats name PrepareXmlParser, so one call here runs it twice, and LookAhead's
    // constructor calls here again: a prepare function must bear being repeated.
    if (format.prepare != nullptr) format.prepare();
  }
}

std::string MapExtensionList() {
  std::string list;
  for (const MapFormat& format : MapFormats()) {
    for (const std::string& extension : format.extensions) {
      list += (list.empty() ? "" : ", ") + extension;
    }
  }
  return list;
}

}  // namespace velmora
