#pragma once
// The mark of a converted map: an output's file name and its mission name begin with it, and a map
// whose file name or mission name begins with it already is refused.

#include <string_view>

namespace velmora {

inline constexpr char kConvertedPrefix[] = "KW_";

// Whether name begins with the converted prefix (the bytes as they are, letter case included).
inline bool HasConvertedPrefix(std::string_view name) {
  constexpr std::string_view prefix = kConvertedPrefix;
  return name.substr(0, prefix.size()) == prefix;
}

}  // namespace velmora
