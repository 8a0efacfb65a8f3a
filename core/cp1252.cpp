/*
 * Converts between Windows-1252 and UTF-8 through one table for bytes 0x80 to 0x9F; all other
 * bytes equal their code points. The string conversions copy pure ASCII unchanged and otherwise go
 * character by character. The lookups for single characters differ from them in treating the five
 * unassigned bytes as having no character.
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
  // Byte 0x80 gives kHigh[0], 0x20AC, while 0xE9 lies above the table and stays 0xE9.
  return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
}

int Cp1252Byte(uint32_t cp) {
  // Code points 0x80 to 0x9F must go through the table: 0x81 is found there and gives byte 0x81,
  // but 0x80 is not and gives -1.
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

bool IsUnassigned(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

}  // namespace

int32_t Cp1252Character(unsigned char c) {
  return IsUnassigned(c) ? -1 : static_cast<int32_t>(CodePoint(c));
}

uint32_t Cp1252Shown(unsigned char c) {
  return CodePoint(c);
}

int Cp1252ByteFor(uint32_t cp) {
  const int byte = Cp1252Byte(cp);
  // The sign is tested first, because -1 cast to unsigned char would become 0xFF, a valid byte.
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
      // Moves on by a single byte, so decoding resumes at the next one and each undecodable byte
      // yields its own replacement.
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
      // A lone byte 0xE9 followed by a space, for instance, is written as the two bytes 0xC3 0xA9.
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
