// Decoding a Latin-1 or Windows-1252 text to UTF-8 before libxml2 reads it.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/cp1252.h"
#include "core/text.h"
#include "platform/thread_pool.h"
#include "project/xml_cp1252.h"
#include "project/xml_libxml.h"

namespace velmora::xml_detail {
namespace {

enum class Single { kLatin1, kCp1252 };

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The encoding named by a declaration that opens the text as the grammar has it, version first:
// "<?xml" blanks "version" = quoted number, blanks "encoding" = quoted name. Empty when the text
// opens otherwise. Every byte up to the name's closing quote is ASCII, which reads the same in
// any of the encodings below.
std::string_view DeclaredName(std::string_view text) {
  std::size_t at = 0;
  auto skip_blanks = [&] {
    const std::size_t from = at;
    while (at < text.size() && IsBlankByte(static_cast<unsigned char>(text[at]))) ++at;
    return at > from;
  };
  auto word = [&](std::string_view w) {
    if (text.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  };
  auto equals = [&] {
    skip_blanks();
    if (!word("=")) return false;
    skip_blanks();
    return true;
  };
  // The quoted value, every byte of it one that ok() takes; empty when it is not so.
  auto quoted = [&](auto ok) -> std::string_view {
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
    const char quote = text[at];
    const std::size_t from = ++at;
    while (at < text.size() && text[at] != quote) {
      if (!ok(text[at])) return {};
      ++at;
    }
    if (at >= text.size()) return {};
    return text.substr(from, at++ - from);
  };
  if (!word("<?xml") || !skip_blanks() || !word("version") || !equals()) return {};
  const std::string_view version = quoted([](char c) { return IsDigit(c) || c == '.'; });
  if (version.empty() || !skip_blanks() || !word("encoding") || !equals()) return {};
  const std::string_view name = quoted(
      [](char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '-'; });
  if (name.empty() || !IsAsciiLetter(name[0])) return {};
  return name;
}

// The UTF-8 length of byte b's character; 0 when it has none.
int Utf8Length(Single encoding, unsigned char b) {
  if (b < 0x80) return 1;
  if (encoding == Single::kLatin1) return 2;
  const int32_t cp = Cp1252Character(b);
  if (cp < 0) return 0;
  return cp < 0x800 ? 2 : 3;
}

// Whether the eight bytes at p[i] are there and all ASCII.
bool EightAsciiAt(const unsigned char* p, std::size_t i, std::size_t n) {
  if (i + 8 > n) return false;
  uint64_t word;
  std::memcpy(&word, p + i, 8);
  return (word & 0x8080808080808080ull) == 0;
}

// The bytes the piece takes in UTF-8; -1 when one of its bytes has no character.
int64_t Utf8Size(Single encoding, std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  int64_t size = static_cast<int64_t>(n);
  std::size_t i = 0;
  while (i < n) {
    if (EightAsciiAt(p, i, n)) {
      i += 8;
      continue;
    }
    const int length = Utf8Length(encoding, p[i]);
    if (length == 0) return -1;
    size += length - 1;
    ++i;
  }
  return size;
}

void Latin1ToUtf8(std::string_view piece, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::size_t i = 0;
  while (i < n) {
    if (EightAsciiAt(p, i, n)) {
      std::memcpy(o, p + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    const unsigned char b = p[i++];
    if (b < 0x80) {
      *o++ = b;
    } else {
      *o++ = static_cast<unsigned char>(0xC0 | (b >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (b & 0x3F));
    }
  }
}

}  // namespace

bool DecodeAhead(std::string_view text, DecodedText* decoded, ByteBuffer* spare, unsigned threads) {
  const std::string_view name = DeclaredName(text);
  if (name.empty()) return false;
  Single encoding;
  if (SameText(name, "ISO-8859-1")) {
    encoding = Single::kLatin1;
  } else if (SameText(name, "WINDOWS-1252") || SameText(name, "CP1252") ||
             SameText(name, "MS-ANSI")) {
    encoding = Single::kCp1252;
  } else {
    return false;
  }

  // Pieces of 1 MiB, measured and then decoded into their places on every core.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t count = text.empty() ? 0 : (text.size() - 1) / kPiece + 1;
  auto piece = [&](std::size_t i) { return text.substr(i * kPiece, kPiece); };
  std::vector<int64_t> starts(count + 1, 0);
  ParallelFor(
      count, [&](std::size_t i) { starts[i + 1] = Utf8Size(encoding, piece(i)); }, threads);
  for (std::size_t i = 0; i < count; ++i) {
    if (starts[i + 1] < 0) return false;
    starts[i + 1] += starts[i];
  }
  const auto total = static_cast<std::size_t>(starts[count]);
  if (total > static_cast<std::size_t>(INT32_MAX)) return false;

  ByteBuffer utf8 = spare != nullptr ? ByteBuffer::UninitializedIn(std::move(*spare), total)
                                     : ByteBuffer::Uninitialized(total);
  char* const out = utf8.data();
  ParallelFor(
      count,
      [&](std::size_t i) {
        const std::string_view in = piece(i);
        char* const to = out + starts[i];
        if (encoding == Single::kLatin1) {
          Latin1ToUtf8(in, to);
          return;
        }
        int in_size = static_cast<int>(in.size());
        int out_size = static_cast<int>(starts[i + 1] - starts[i]);
        Cp1252ToUtf8Chunk(reinterpret_cast<unsigned char*>(to), &out_size,
                          reinterpret_cast<const unsigned char*>(in.data()), &in_size);
      },
      threads);
  decoded->utf8 = std::move(utf8);
  decoded->declared = std::string(name);
  return true;
}

}  // namespace velmora::xml_detail
