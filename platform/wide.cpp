#include "platform/wide.h"

#include <cstddef>

#include "platform/utf8.h"

namespace velmora::platform {
namespace {

bool IsHighSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The sequence at text[i]: its length and code point, a surrogate's three bytes (ED A0..BF
// 80..BF) included; 0 when none starts there.
std::size_t Decode(std::string_view text, std::size_t i, uint32_t* cp) {
  if (const std::size_t n = DecodeUtf8(text, i, cp)) return n;
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i + 3 <= text.size() && byte(i) == 0xED && (byte(i + 1) & 0xE0) == 0xA0 &&
      (byte(i + 2) & 0xC0) == 0x80) {
    *cp = 0xD000 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
    return 3;
  }
  return 0;
}

// Appends code point cp in UTF-16, past U+FFFF as a surrogate pair.
void AppendWide(std::wstring& out, uint32_t cp) {
  if (cp >= 0x10000) {
    out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

// Each sequence of text (as Decode reads them) in UTF-16; a byte that starts none stands for the
// code point alone(byte).
template <typename Alone>
std::wstring Widened(std::string_view text, const Alone& alone) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    std::size_t n = Decode(text, i, &cp);
    if (n == 0) {
      cp = alone(static_cast<unsigned char>(text[i]));
      n = 1;
    }
    i += n;
    AppendWide(out, cp);
  }
  return out;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const uint32_t u = static_cast<uint32_t>(wide[i]) & 0xFFFF;
    if (IsHighSurrogate(u) && i + 1 < wide.size() &&
        IsLowSurrogate(static_cast<uint32_t>(wide[i + 1]) & 0xFFFF)) {
      const uint32_t low = static_cast<uint32_t>(wide[++i]) & 0xFFFF;
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::wstring WideFromUtf8(std::string_view utf8) {
  return Widened(utf8, [](unsigned char) -> uint32_t { return 0xFFFD; });
}

std::wstring ShownAsWide(std::string_view bytes, ByteShown alone) {
  return Widened(bytes, alone);
}

uint32_t LoneSurrogateIn(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    const std::size_t n = Decode(name, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) return cp;
    i += n;
  }
  return 0;
}

}  // namespace velmora::platform
