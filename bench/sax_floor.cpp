// The least a converter of one project must spend with the libraries it uses: libxml2 reading
// the text with no tree built, for comparison with velmora-cli.
//   velmora_bench_sax_floor INPUT OUTPUT
// A plain project is read, parsed by libxml2's SAX parser whose callbacks do nothing (the parser
// still decodes the declared encoding, splits the tags and attributes and hands every piece on)
// and written back as it was. A packed project is unpacked and packed again with the converter's
// own routines (inflate on one thread, the block deflate on one thread per core), the text
// parsed as above in between. Writing goes through the converter's temporary-file-and-rename
// write.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/disk_store.h"
#include "platform/platform.h"
#include "project/container.h"

namespace velmora {
namespace {

void StartElement(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                  int, const xmlChar**) {}
void EndElement(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void Characters(void*, const xmlChar*, int) {}
void Silent(void*, const char*, ...) {}

// Parses text with callbacks that do nothing, with the options the converter parses with.
void ParseWithoutTree(std::string_view text) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = StartElement;
  sax.endElementNs = EndElement;
  sax.characters = Characters;
  sax.ignorableWhitespace = Characters;
  sax.warning = Silent;
  sax.error = Silent;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) throw std::bad_alloc();
  std::memcpy(parser->sax, &sax, sizeof sax);
  xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(
      text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
  xmlParserInputPtr stream =
      input ? xmlNewIOInputStream(parser, input, XML_CHAR_ENCODING_NONE) : nullptr;
  if (stream == nullptr) throw std::bad_alloc();
  inputPush(parser, stream);
  xmlCtxtUseOptions(parser,
                    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(parser);
  const bool well_formed = parser->wellFormed != 0;
  xmlFreeParserCtxt(parser);
  if (!well_formed) throw std::runtime_error("project text does not parse");
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  xmlInitParser();
  const std::string input = argv[1];
  const ByteBuffer bytes = ReadFileBuffer(input);
  const DetectedKind kind = DetectKind(bytes.view());
  if (kind.kind == ProjectKind::Plain) {
    ParseWithoutTree(bytes.view());
    DiskFileStore().ReplaceFile(argv[2], bytes.view());
    return 0;
  }
  const ByteBuffer text = UnpackBuffer(bytes.view(), kind.kind, input);
  ParseWithoutTree(text.view());
  DiskFileStore().ReplaceFile(argv[2], Pack(text.view(), kind.kind, kind.header));
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_bench_sax_floor: %s\n", e.what());
    return 1;
  }
}
