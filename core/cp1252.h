#pragma once
// Conversions between Windows-1252, the program's own text, and UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace velmora {

using platform::AppendUtf8;
using platform::DecodeUtf8;

// Each byte as the character Windows-1252 gives it (the five unassigned bytes as the C1 controls
// of the same value), written in UTF-8.
std::string Cp1252ToUtf8(std::string_view text);

// Each character of a UTF-8 text as its Windows-1252 byte; a character the code page lacks, or
// a byte that is not valid UTF-8, becomes replacement.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');

// For display: valid UTF-8 sequences stay as they are, every other byte is read as
// Windows-1252. The result is always valid UTF-8.
std::string DisplayUtf8(std::string_view text);

// The character byte c stands for, or -1 for the five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
int32_t Cp1252Character(unsigned char c);
// The character byte c shows as on a console or in a window where it begins no UTF-8 sequence:
// Cp1252Character's, the five unassigned bytes as the C1 controls of the same value.
uint32_t Cp1252Shown(unsigned char c);
// The byte that stands for character cp, or -1 when the code page has none (the C1 controls of
// the unassigned bytes have none either).
int Cp1252ByteFor(uint32_t cp);

}  // namespace velmora
