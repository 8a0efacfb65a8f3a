#pragma once
// What the baseline and the floor do with zlib alone, on one thread, as the earlier converter
// did: the packed header's size, the payload inflated, a text deflated in one call.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::bench {

// The size of the packed header bytes begin with (524 for V1, 12 for V0), 0 when they are no
// packed project.
std::size_t PackedHeaderSize(std::string_view bytes);

// The text of a packed project with a header of header_size; throws on damaged data.
std::string Inflate(std::string_view bytes, std::size_t header_size);

// text as one zlib stream made by a single deflate call at the default level.
std::string Deflate(std::string_view text);

}  // namespace velmora::bench
