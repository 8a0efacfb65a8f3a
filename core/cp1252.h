#pragma once
// Conversions between Windows-1252, the program's own text, and UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Each byte as the character Windows-1252 gives it (the five unassigned bytes as the C1 controls
// of the same value), written in UTF-8.
std::string Cp1252ToUtf8(std::string_view text);

// Each character of a UTF-8 text as its Windows-1252 byte; a character the code page lacks, or
// a byte that is not valid UTF-8, becomes replacement.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');

// For display: valid UTF-8 sequences stay as they are, every other byte is read as
// Windows-1252. The result is always valid UTF-8.
std::string DisplayUtf8(std::string_view text);

// Appends code point cp (at most 0x10FFFF) to out in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// The length of the valid UTF-8 sequence at text[i] (i < size) and its code point in *cp; 0 when
// no valid sequence starts there.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, uint32_t* cp);
// The character byte c stands for, or -1 for the five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
int32_t Cp1252Character(unsigned char c);
// The byte that stands for character cp, or -1 when the code page has none (the C1 controls of
// the unassigned bytes have none either).
int Cp1252ByteFor(uint32_t cp);

}  // namespace velmora
