/*
 * Works on bytes rather than characters: trimming, number parsing, case-insensitive comparison,
 * path splitting and line splitting all go through a string one byte at a time. A 256-entry table
 * built at compile time carries the case rules, and LowerCase, SameText, FindText and IndexOf all
 * rest on it. The path functions share one search for where the file name starts. LineReader walks
 * a text from break to break without copying, and SplitLines turns its views into strings that own
 * their bytes.
 */
#include "core/text.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

namespace velmora {
namespace {

bool IsBlank(char c) {
  // Where plain char is signed, bytes from 0x80 up are negative; without the cast they would pass
  // this test and be trimmed as blanks.
  return static_cast<unsigned char>(c) <= 0x20;
}

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 32);
  // Windows-1252 capitals 0xC0-0xDE (but 0xD7, the multiplication sign) pair with 0xE0-0xFE.
  for (int c = 0xC0; c <= 0xDE; ++c) {
    // 0xD7 + 32 is 0xF7, the division sign, so folding it would make the two signs compare equal.
    if (c != 0xD7) t[c] = static_cast<unsigned char>(c + 32);
  }
  t[0x8A] = 0x9A;  // S caron
  t[0x8C] = 0x9C;  // OE ligature
  t[0x8E] = 0x9E;  // Z caron
  t[0x9F] = 0xFF;  // Y diaeresis
  return t;
}

constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position just after the last path separator (0 when there is none).
std::size_t NameStart(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (platform::IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

// Position of the extension's dot within path, or npos.
std::size_t ExtensionDot(std::string_view path) {
  const std::size_t start = NameStart(path);
  const std::size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: in "a.b/c", with "/" as separator, the name starts
  // at 4 and the dot is at 1, so there is no extension. A name that begins with its only dot, such
  // as ".cfg", is all extension.
  if (dot == std::string_view::npos || dot < start) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string_view TrimmedView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view TrimLeftView(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

std::string Trim(std::string_view s) {
  return std::string(TrimmedView(s));
}

std::string TrimLeft(std::string_view s) {
  return std::string(TrimLeftView(s));
}

std::string Left(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  return std::string(s.substr(0, static_cast<std::size_t>(n)));
}

std::string Sub(std::string_view s, int64_t from, int64_t count) {
  if (count <= 0) return {};
  // Raising from does not shorten count: Sub("abcd", -1, 2) yields "ab".
  if (from < 1) from = 1;
  if (from > static_cast<int64_t>(s.size())) return {};
  return std::string(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count)));
}

int32_t ToIntOr(std::string_view s, int32_t fallback) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty text, a lone sign and a prefix with no digits, such as "$" or "0x".
  if (i >= s.size()) return fallback;
  uint64_t value = 0;
  if (hex) {
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return fallback;
      value = value * 16 + static_cast<uint64_t>(d);
      // Testing after each digit keeps value within 32 bits before the next multiplication, so the
      // 64-bit value cannot wrap however long the text is.
      if (value > 0xFFFFFFFFull) return fallback;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    // Hexadecimal digits give the bit pattern, so "$FFFFFFFF" is -1, and so is "-$1".
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fallback;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    // Lets 2147483648 through because it is valid after a minus; the positive case is refused
    // below.
    if (value > 2147483648ull) return fallback;
  }
  // Negated as unsigned, since 2147483648 has no positive int32_t: "-2147483648" gives the bits
  // 0x80000000, the lowest value.
  if (negative) return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
  if (value > 2147483647ull) return fallback;
  return static_cast<int32_t>(value);
}

std::string Decimal(int32_t n) {
  return std::to_string(n);
}

unsigned char FoldCase(unsigned char c) {
  return kFold[c];
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (kFold[static_cast<unsigned char>(a[i])] != kFold[static_cast<unsigned char>(b[i])]) {
      return false;
    }
  }
  return true;
}

std::size_t FindText(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (haystack.size() < needle.size()) return std::string_view::npos;
  const unsigned char first = kFold[static_cast<unsigned char>(needle[0])];
  // The size test above keeps this subtraction from wrapping. A from beyond last skips the loop
  // and yields npos.
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (kFold[static_cast<unsigned char>(haystack[i])] != first) continue;
    if (SameText(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string FileName(std::string_view path) {
  return std::string(path.substr(NameStart(path)));
}

std::string Directory(std::string_view path) {
  // The closing separator stays, so Directory followed by FileName gives the path back.
  return std::string(path.substr(0, NameStart(path)));
}

std::string Extension(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return {};
  return std::string(path.substr(dot));
}

std::string ChangeExtension(std::string_view path, std::string_view ext) {
  const std::size_t dot = ExtensionDot(path);
  // Without an extension the whole path is kept and ext is appended. ext brings its own dot:
  // "a.txt" with ".bak" becomes "a.bak".
  std::string out(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
  out += ext;
  return out;
}

int64_t LastDot(std::string_view s) {
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? 0 : static_cast<int64_t>(dot) + 1;
}

LineReader::LineReader(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  pos_ = text.data();
  end_ = pos_ + text.size();
  cr_ = Find(pos_, '\r');
  lf_ = Find(pos_, '\n');
}

// The next c at or after from, or the end. memchr is asked again only once the reader has passed
// the last hit, so every byte is searched once for a CR and once for an LF.
const char* LineReader::Find(const char* from, char c) const {
  // Also covers an empty view whose data pointer is null, which must not reach memchr.
  if (from >= end_) return end_;
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end_ - from));
  return hit != nullptr ? static_cast<const char*>(hit) : end_;
}

bool LineReader::Next(std::string_view* line) {
  if (pos_ >= end_) return false;
  // A hit at pos_ itself is still ahead and stays valid. A byte that does not occur leaves its
  // pointer at end_, never below pos_ here, so it is not searched for again.
  if (cr_ < pos_) cr_ = Find(pos_, '\r');
  if (lf_ < pos_) lf_ = Find(pos_, '\n');
  const char* brk = cr_ < lf_ ? cr_ : lf_;
  *line = std::string_view(pos_, static_cast<std::size_t>(brk - pos_));
  pos_ = brk;
  if (pos_ < end_) {
    ++pos_;
    // Takes CR LF as one break: in "a\r\nb" the break is at 1 and the next line starts at 3. lf_,
    // still at 2, is then behind and is searched again on the next call.
    if (*brk == '\r' && pos_ < end_ && *pos_ == '\n') ++pos_;
  }
  return true;
}

std::size_t LineReader::CountLineFeeds() const {
  std::size_t count = 0;
  // Counts from the current position, so after calls to Next only the remaining text is counted.
  for (const char* lf = Find(pos_, '\n'); lf < end_; lf = Find(lf + 1, '\n')) ++count;
  return count;
}

LineList SplitLines(std::string_view text) {
  LineReader reader(text);
  LineList lines;
  // Only an estimate: a text broken by lone CRs has more lines than this, and the list then grows
  // as it fills.
  lines.reserve(reader.CountLineFeeds() + 1);
  std::string_view line;
  while (reader.Next(&line)) lines.emplace_back(line);
  return lines;
}

std::string JoinLines(const LineList& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

int64_t IndexOf(const LineList& lines, std::string_view text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (SameText(lines[i], text)) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace velmora
