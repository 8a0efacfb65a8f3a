/*
 * Walks a project's text with libxml2's streaming reader and notes the line and path of the first
 * TYPE_ID directly inside each child of the root. Depth alone drives it: 0 names the root, 1
 * starts a new child, 2 may hold the TYPE_ID. State is kept only for the child being read.
 */
#include "project/xml_positions.h"

#include <libxml/xmlreader.h>

#include <climits>
#include <memory>

#include "core/cp1252.h"

namespace velmora {
namespace {

// As the document is parsed (no network, no DTD loading, no entity substitution), with line
// numbers past 65535 kept.
constexpr int kReaderOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

struct FreeReader {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, FreeReader>;

Reader OpenReader(std::string_view text) {
  // The reader takes its length as an int; a longer text gives a null Reader, which LocateTypeIds
  // answers with no places.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return Reader(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   kReaderOptions));
}

std::string NameOf(xmlTextReaderPtr reader) {
  // The qualified name, prefix included, so a prefixed TYPE_ID does not match below.
  const xmlChar* name = xmlTextReaderConstName(reader);
  return name != nullptr ? Utf8ToCp1252(reinterpret_cast<const char*>(name)) : std::string();
}

}  // namespace

std::vector<TypeIdPlace> LocateTypeIds(std::string_view text, std::size_t wanted) {
  std::vector<TypeIdPlace> places;
  const Reader reader = OpenReader(text);
  // The count is checked only after a place is added, so zero must be turned away here.
  if (!reader || wanted == 0) return places;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), nullptr, nullptr);
  std::string root, child;
  int64_t child_index = 0;
  bool child_has_type_id = false;
  // A parse error ends the loop as the end of the text does, keeping the places already found.
  while (xmlTextReaderRead(reader.get()) == 1) {
    // End tags are nodes of another type, so each element counts once.
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader.get());
    if (depth == 0) {
      root = NameOf(reader.get());
    } else if (depth == 1) {
      child = NameOf(reader.get());
      // Children without a TYPE_ID count too: if only the first and third have one, the paths say
      // [1] and [3].
      ++child_index;
      child_has_type_id = false;
    } else if (depth == 2 && !child_has_type_id && NameOf(reader.get()) == "TYPE_ID") {
      child_has_type_id = true;
      TypeIdPlace place;
      place.line = xmlGetLineNo(xmlTextReaderCurrentNode(reader.get()));
      place.element = root + "/" + child + "[" + std::to_string(child_index) + "]/TYPE_ID";
      places.push_back(std::move(place));
      if (places.size() >= wanted) break;
    }
  }
  return places;
}

}  // namespace velmora
