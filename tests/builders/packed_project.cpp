/*
 * Builds a packed file in memory as a header followed by a zlib stream. The header starts as
 * filler bytes or zeros and its known fields are written over them, so a filler byte that survives
 * lies outside those fields. A compression failure throws, which ends the calling test instead of
 * handing it a broken file.
 */
#include "tests/builders/packed_project.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "core/bytes.h"

namespace velmora::testing {

std::string ZlibStream(std::string_view text) {
  // compressBound gives the worst-case size, so compress2 has room for its result; it then sets
  // size to the length really used.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string PackedHeader(ProjectKind kind, uint32_t declared, std::string_view name,
                         const HeaderFiller& filler) {
  std::string h(HeaderSize(kind), '\0');
  if (filler) {
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = filler(i);
  }
  WriteU32Le(h, 0, kind == ProjectKind::PackedV1 ? kPackedV1Magic : kPackedV0Magic);
  WriteU32Le(h, kUnpackedSizeOffset, declared);
  if (kind == ProjectKind::PackedV1) {
    // Cleared first, so a name shorter than the field leaves no filler behind it.
    std::fill_n(&h[kHeaderNameOffset], kHeaderNameSize, '\0');
    const std::size_t n = std::min(name.size(), kHeaderNameSize);
    h.replace(kHeaderNameOffset, n, name.substr(0, n));
  }
  return h;
}

std::string PackedProject(ProjectKind kind, std::string_view text, std::string_view name,
                          const HeaderFiller& filler) {
  return PackedHeader(kind, static_cast<uint32_t>(text.size()), name, filler) + ZlibStream(text);
}

}  // namespace velmora::testing
