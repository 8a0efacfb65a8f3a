#pragma once
// Names between UTF-8, the program's own form of a file name on every system, and UTF-16, the
// form the Windows API takes (one code unit per wchar_t there). A Windows name may hold a lone
// surrogate, half of a character, which UTF-8 cannot spell: it is kept in the generalised form
// of UTF-8 that encodes a surrogate like any other code point (three bytes, 0xED 0xA0 to 0xBF
// ...), so every name comes back to the same UTF-16 it came from.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

// wide as UTF-8; a lone surrogate as its three bytes (see above).
std::string Utf8FromWide(std::wstring_view wide);

// utf8 as UTF-16; the three bytes of a lone surrogate as that surrogate; a byte that begins no
// valid sequence as U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);

// The character a byte shows as where it begins no UTF-8 sequence (the program's own text).
using ByteShown = uint32_t (*)(unsigned char byte);

// Output bytes as a console or a window shows them, in UTF-16: each valid UTF-8 sequence (a name)
// as its character, a lone surrogate in the form above as itself, every other byte as the
// character alone(byte).
std::wstring ShownAsWide(std::string_view bytes, ByteShown alone);

// The first lone surrogate that name holds in the form above; 0 when it holds none.
uint32_t LoneSurrogateIn(std::string_view name);

}  // namespace velmora::platform
