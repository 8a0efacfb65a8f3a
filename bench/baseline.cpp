// The work no converter can skip, for comparison with velmora-cli.
//   velmora_bench_baseline INPUT OUTPUT
// A mission (.bms) is read and written back unchanged. A project is read, inflated when packed
// (its first four bytes decide, as in the converter), parsed with libxml2, serialised, deflated
// at zlib's default level when packed, and written. Reading and writing go through the same
// routines velmora-cli uses (the whole-file read into a buffer and the temporary-file-and-rename
// write).

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "batch/disk_store.h"
#include "bench/zlib_alone.h"
#include "core/bytes.h"
#include "platform/platform.h"

namespace velmora {
namespace {

// Parses the project text and serialises it again in the encoding its declaration names.
std::string Reserialise(std::string_view text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  if (doc == nullptr) throw std::runtime_error("project text does not parse");
  xmlChar* mem = nullptr;
  int size = 0;
  const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  xmlDocDumpMemoryEnc(doc, &mem, &size, encoding);
  xmlFreeDoc(doc);
  if (mem == nullptr) throw std::runtime_error("project does not serialise");
  std::string out(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
  xmlFree(mem);
  return out;
}

std::string Project(std::string_view bytes) {
  const std::size_t header_size = bench::PackedHeaderSize(bytes);
  if (header_size == 0) return Reserialise(bytes);
  const std::string text = Reserialise(bench::Inflate(bytes, header_size));
  std::string out(bytes.substr(0, header_size));
  WriteU32Le(out, 4, static_cast<uint32_t>(text.size()));
  out += bench::Deflate(text);
  return out;
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  const ByteBuffer bytes = ReadFileBuffer(input);
  const bool mission = input.size() >= 4 && input.compare(input.size() - 4, 4, ".bms") == 0;
  DiskFileStore files;
  if (mission) {
    files.ReplaceFile(argv[2], bytes);
  } else {
    files.ReplaceFile(argv[2], Project(bytes));
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_bench_baseline: %s\n", e.what());
    return 1;
  }
}
