/*
 * Converts text between Windows-1252 and UTF-8 one character at a time, with Unicode code points
 * as the step between. A byte becomes a code point through the table or by its own value and is
 * then encoded, while UTF-8 is decoded strictly and its code point looked up as a byte. Where no
 * valid sequence starts, the UTF-8 readers use up just one byte and try again at the next, so one
 * bad byte cannot swallow good text after it.
 */
#include "core/cp1252.h"

#include <cstdint>

namespace velmora {
namespace {

// Code points of the bytes 0x80 to 0x9F; the unassigned ones keep their own value.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t CodePoint(unsigned char c) {
  // Outside 0x80 to 0x9F a byte is its own code point: 0xE9 gives U+00E9, while 0x80 gives
  // kHigh[0], U+20AC.
  return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
}

int Cp1252Byte(uint32_t cp) {
  // Code points 0x80 to 0x9F must go through the table: U+0081 is found at k = 1 and gives 0x81,
  // but U+0080 is not in it and gives -1.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int k = 0; k < 32; ++k) {
    if (kHigh[k] == cp) return 0x80 + k;
  }
  return -1;
}

// ASCII is the same bytes in both encodings; most texts of a map are ASCII only.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for instance, becomes E2 82 AC: its top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t DecodeUtf8(std::string_view text, std::size_t i, uint32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len = 0;
  uint32_t min = 0;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong ones, so
  // they all end in the last branch.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, *cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, *cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, *cp = c & 0x07;
  } else {
    return 0;
  }
  // Has to come before the loop, which reads up to text[i + len - 1] without a check of its own.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(k) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its minimum 0x800,
  // ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

bool IsUnassigned(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

}  // namespace

int32_t Cp1252Character(unsigned char c) {
  return IsUnassigned(c) ? -1 : static_cast<int32_t>(CodePoint(c));
}

// Stricter than Cp1252Byte, which gives U+0081 its byte 0x81 so that Utf8ToCp1252 can undo
// Cp1252ToUtf8 for every byte.
int Cp1252ByteFor(uint32_t cp) {
  const int byte = Cp1252Byte(cp);
  return byte < 0 || IsUnassigned(static_cast<unsigned char>(byte)) ? -1 : byte;
}

std::string Cp1252ToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view text, char replacement) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) {
      out += replacement;
      ++i;
      continue;
    }
    const int byte = Cp1252Byte(cp);
    out += byte < 0 ? replacement : static_cast<char>(byte);
    i += len;
  }
  return out;
}

std::string DisplayUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) {
      // A lone 0xE9 before a "t" lacks its continuation bytes, so it is taken as U+00E9 and
      // written as C3 A9.
      AppendUtf8(out, CodePoint(static_cast<unsigned char>(text[i])));
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace velmora
