#pragma once
// A zlib stream checked the strictest way zlib can, for the tests of what writes one.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <string>

namespace velmora::testing {

// Inflates a complete stream with zlib, which checks the header, the data and the Adler-32, and
// that nothing follows the stream; size is the text expected (one byte more room shows a longer
// one). A fault fails the calling test.
inline std::string InflateWhole(const std::string& stream, std::size_t size) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  std::string out(size + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);  // Z_DATA_ERROR on a wrong check value
  EXPECT_EQ(zs.avail_in, 0u);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

}  // namespace velmora::testing
