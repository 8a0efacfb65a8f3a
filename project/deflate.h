#pragma once
// The zlib stream of a packed project, deflated in blocks on several threads.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The text is cut into blocks of this size; each is deflated on its own, primed with the 32 KiB
// of text before it, so the blocks join into one stream that reads as if deflated in one go.
constexpr std::size_t kDeflateBlockSize = std::size_t{128} << 10;

// Appends one complete zlib stream (RFC 1950: header 78 9C, deflate data at zlib's default level
// with a 15-bit window, Adler-32) of text to out. The bytes depend on the text alone, never on the
// number of threads; a text of at most one block gives exactly what a single deflate call gives.
// max_threads limits the threads that work on it (0: one per core).
void AppendZlibStream(std::string& out, std::string_view text, unsigned max_threads = 0);

}  // namespace velmora
