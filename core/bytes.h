/*
 * Assembles and splits integers byte by byte with shifts, so the result depends neither on the
 * machine's byte order nor on alignment; no function checks bounds, so the caller must ensure that
 * the whole field fits.
 */
#pragma once
// Little-endian fields in byte buffers: every binary field of the map formats is little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline uint32_t ReadU32Le(std::string_view b, std::size_t at) {
  // Unsigned bytes keep values from 0x80 up from sign-extending into the higher bits.
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t ReadU16Le(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  // Bytes 34 12 in hex give 0x1234.
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline void WriteU32Le(char* b, std::size_t at, uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

inline void WriteU32Le(std::string& b, std::size_t at, uint32_t v) {
  WriteU32Le(&b[0], at, v);
}

inline void WriteU16Le(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace velmora
