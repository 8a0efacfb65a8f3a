/*
 * Wraps one-shot zlib calls: PackedHeaderSize finds where the payload starts, Inflate takes that
 * offset, and Deflate makes a bare stream without any packed header.
 */
#include "bench/zlib_alone.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "core/bytes.h"

namespace velmora::bench {

std::size_t PackedHeaderSize(std::string_view bytes) {
  // Input under four bytes gives 0, which matches neither magic, so it counts as not packed.
  const uint32_t magic = bytes.size() >= 4 ? ReadU32Le(bytes, 0) : 0;
  return magic == 0x4E505A31 ? 524 : magic == 0x4E505A30 ? 12 : 0;
}

std::string Inflate(std::string_view bytes, std::size_t header_size) {
  std::string text(ReadU32Le(bytes, 4), '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + header_size));
  // The last four bytes are kept from zlib: 1000 bytes with a 524-byte header leave 472. Needs at
  // least header_size + 4 bytes.
  z.avail_in = static_cast<uInt>(bytes.size() - header_size - 4);
  z.next_out = reinterpret_cast<Bytef*>(&text[0]);
  z.avail_out = static_cast<uInt>(text.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  // Z_BUF_ERROR passes because a filled buffer is the real test of success.
  if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || z.avail_out != 0) {
    throw std::runtime_error("damaged packed data");
  }
  return text;
}

std::string Deflate(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit failed");
  }
  // deflateBound covers the worst case, so one Z_FINISH call suffices.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace velmora::bench
