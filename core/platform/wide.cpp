/*
 * Converts names between UTF-8 and UTF-16 units held in wide strings. Decode reads one sequence
 * for the three functions that take bytes, and they differ in what they do when it returns 0:
 * WideFromUtf8 writes U+FFFD, ShownAsWide goes by Cp1252Character, and LoneSurrogateIn steps over
 * the byte. Decode lets surrogates through, so a lone one spelled in three bytes becomes a single
 * wide unit again.
 */
#include "core/platform/wide.h"

#include <cstddef>

#include "core/cp1252.h"

namespace velmora::platform {
namespace {

bool IsHighSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The sequence at text[i]: its length and code point (surrogates included); 0 when none starts
// there.
std::size_t Decode(std::string_view text, std::size_t i, uint32_t* cp) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length = 0;
  uint32_t value = 0;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
  } else {
    // A continuation byte cannot start a sequence; C0 and C1 could only begin overlong forms, and
    // F5 and up lie past U+10FFFF.
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms and code points past U+10FFFF spell nothing.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  *cp = value;
  return length;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Keeps one 16-bit unit even where wchar_t is wider or signed.
    const uint32_t u = static_cast<uint32_t>(wide[i]) & 0xFFFF;
    if (IsHighSurrogate(u) && i + 1 < wide.size() &&
        IsLowSurrogate(static_cast<uint32_t>(wide[i + 1]) & 0xFFFF)) {
      const uint32_t low = static_cast<uint32_t>(wide[++i]) & 0xFFFF;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A surrogate without its partner goes
      // to the branch below as it is.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const std::size_t n = Decode(utf8, i, &cp);
    if (n == 0) {
      out += static_cast<wchar_t>(0xFFFD);
      // Moves on by one byte only, so a sequence cut short after E2 82 gives two U+FFFD and a
      // valid character right after a bad byte is still found.
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

std::wstring ShownAsWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    uint32_t cp = 0;
    std::size_t n = Decode(bytes, i, &cp);
    if (n == 0) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      const int32_t c = Cp1252Character(byte);
      // A negative answer means no character for this byte, whose own value is then used.
      cp = c < 0 ? byte : static_cast<uint32_t>(c);
      n = 1;
    }
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

uint32_t LoneSurrogateIn(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    const std::size_t n = Decode(name, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    // Returns the first surrogate found, even if its partner follows as another three-byte
    // sequence; 0 is free to mean none.
    if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) return cp;
    i += n;
  }
  return 0;
}

}  // namespace velmora::platform
