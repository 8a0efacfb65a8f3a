#pragma once
// SHA-256 (FIPS 180-4), to name the exact text of a file a batch used.

#include <string>
#include <string_view>

namespace velmora {

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace velmora
