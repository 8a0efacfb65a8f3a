// The work no converter can skip, for comparison with velmora-cli.
//   velmora_bench_baseline INPUT OUTPUT
// A mission (.bms) is read and written back unchanged. A project is read, inflated when packed
// (its first four bytes decide, as in the converter), parsed with libxml2, serialised, deflated
// at zlib's default level when packed, and written. Reading and writing go through the same
// routines velmora-cli uses (the whole-file read into a buffer and the temporary-file-and-rename
// write).

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/bytes.h"
#include "core/file_store.h"
#include "core/platform.h"

namespace velmora {
namespace {

constexpr uint32_t kPackedV1 = 0x4E505A31;
constexpr uint32_t kPackedV0 = 0x4E505A30;

std::string Inflate(std::string_view bytes, std::size_t header_size) {
  std::string text(ReadU32Le(bytes, 4), '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + header_size));
  z.avail_in = static_cast<uInt>(bytes.size() - header_size - 4);
  z.next_out = reinterpret_cast<Bytef*>(&text[0]);
  z.avail_out = static_cast<uInt>(text.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || z.avail_out != 0) {
    throw std::runtime_error("damaged packed data");
  }
  return text;
}

std::string Deflate(const char* data, std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(size)), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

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
  const uint32_t magic = bytes.size() >= 4 ? ReadU32Le(bytes, 0) : 0;
  const std::size_t header_size = magic == kPackedV1 ? 524 : magic == kPackedV0 ? 12 : 0;
  if (header_size == 0) return Reserialise(bytes);
  const std::string text = Reserialise(Inflate(bytes, header_size));
  std::string out(bytes.substr(0, header_size));
  WriteU32Le(out, 4, static_cast<uint32_t>(text.size()));
  out += Deflate(text.data(), text.size());
  return out;
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  const ByteBuffer bytes = platform::ReadWholeFileBuffer(input);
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
