#pragma once
// Between the system's UTF-16 names and texts and the UTF-8 the program keeps inside: the
// window's names for the conversions of platform/wide.h.

#include <string>

namespace velmora::win {

// UTF-16 to UTF-8. A lone surrogate is kept as the three bytes it would take as a code point
// (so the name still reaches the file layer, which then names it), never replaced.
std::string Utf8FromWide(const std::wstring& text);
// UTF-8 to UTF-16; the three-byte form of a surrogate gives it back as it was. Any other byte
// that does not begin a valid sequence is read as Windows-1252, so the texts of the batch (names
// in UTF-8, the maps' own texts in Windows-1252) reach the screen as the letters they stand for.
std::wstring WideFromUtf8(const std::string& text);

// A file name from the system's wide API in the form the file layer opens: UTF-8 (a lone
// surrogate kept as above, so that the batch refuses it by name).
std::string NameFromWide(const std::wstring& name);

}  // namespace velmora::win
