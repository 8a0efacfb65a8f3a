#pragma once
// Packed projects built independently of Pack, for the tests and the benchmarks: zlib's own
// stream at the default level behind a header laid out by hand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "project/container.h"

namespace velmora::testing {

// Gives the header byte at an offset; called once for every offset, in order, before the fields
// are written, so the bytes a converter must carry over show.
using HeaderFiller = std::function<char(std::size_t offset)>;

// A complete zlib stream (its Adler-32 last) made by zlib's compress2.
std::string ZlibStream(std::string_view text);

// The header of a packed kind: filler's bytes (zeros without one), then the magic, the declared
// size and, for PackedV1, name in its 32-byte field (cut to 32 bytes, zero-filled).
std::string PackedHeader(ProjectKind kind, uint32_t declared, std::string_view name = {},
                         const HeaderFiller& filler = {});

// A packed file as it comes from disk: the header declaring text's size, then ZlibStream(text).
std::string PackedProject(ProjectKind kind, std::string_view text, std::string_view name = {},
                          const HeaderFiller& filler = {});

}  // namespace velmora::testing
