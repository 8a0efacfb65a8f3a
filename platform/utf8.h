#pragma once
// UTF-8, the form of every name inside the program: a code point written, a sequence read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

// Appends code point cp (at most 0x10FFFF) to out in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// The length of the valid UTF-8 sequence at text[i] (i < size) and its code point in *cp; 0 when
// no valid sequence starts there.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, uint32_t* cp);

}  // namespace velmora::platform
