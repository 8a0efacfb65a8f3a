#pragma once
// zlib's own words for what went wrong in a stream.

#include <zlib.h>

#include <string>

namespace velmora {

// The stream's message when zlib left one, else the text of the return code.
inline std::string ZlibReason(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  return zError(code);
}

}  // namespace velmora
