#include "project/xml_positions.h"

#include <libxml/xmlreader.h>

#include <climits>
#include <memory>

#include "core/cp1252.h"
#include "project/xml_libxml.h"

namespace velmora {
namespace {

// As the document is parsed (no network, no DTD loading, no entity substitution), with line
// numbers past 65535 kept; quiet, or with the errors going to the reader's handler only (from
// libxml2 2.12 on, XML_PARSE_NOERROR keeps them from that too).
constexpr int kReaderOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                               XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
constexpr int kErrorReaderOptions = xml_detail::kParseOptions | XML_PARSE_BIG_LINES;

struct FreeReader {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, FreeReader>;

Reader OpenReader(std::string_view text, int options = kReaderOptions) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return Reader(
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
}

std::string NameOf(xmlTextReaderPtr reader) {
  const xmlChar* name = xmlTextReaderConstName(reader);
  return name != nullptr ? Utf8ToCp1252(reinterpret_cast<const char*>(name)) : std::string();
}

// Takes libxml2's error as its version hands it: some give it const, some not.
template <typename Error>
void KeepFirstError(void* place, Error* error) {
  auto* at = static_cast<ParseErrorPlace*>(place);
  if (error == nullptr || at->line != 0 || error->level < XML_ERR_ERROR) return;
  at->line = error->line;
  at->column = error->int2;
}

}  // namespace

std::vector<TypeIdPlace> LocateTypeIds(std::string_view text, std::size_t wanted) {
  std::vector<TypeIdPlace> places;
  const Reader reader = OpenReader(text);
  if (!reader || wanted == 0) return places;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), nullptr, nullptr);
  std::string root, child;
  int64_t child_index = 0;
  bool child_has_type_id = false;
  while (xmlTextReaderRead(reader.get()) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader.get());
    if (depth == 0) {
      root = NameOf(reader.get());
    } else if (depth == 1) {
      child = NameOf(reader.get());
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

ParseErrorPlace LocateParseError(std::string_view text) {
  ParseErrorPlace place;
  const Reader reader = OpenReader(text, kErrorReaderOptions);
  if (!reader) return place;
  const xmlStructuredErrorFunc keep = &KeepFirstError;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), keep, &place);
  while (xmlTextReaderRead(reader.get()) == 1) {
  }
  return place;
}

}  // namespace velmora
