#pragma once
// Text helpers shared by every converter. Text is bytes in Windows-1252; positions count from 1
// where a helper takes one, as the converters' rules are written that way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Removes every byte of 0x20 or below from both ends (bytes 0x80 and above stay).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
// The same spans as views into s, for texts that are only looked at.
std::string_view TrimmedView(std::string_view s);
std::string_view TrimLeftView(std::string_view s);

// The first n characters; all of s when shorter, empty when n <= 0.
std::string Left(std::string_view s, int64_t n);
// count characters from position from (1-based); empty when from lies past the end or count <= 0,
// a from below 1 counts as 1, and the result is cut at the end of s.
std::string Sub(std::string_view s, int64_t from, int64_t count);

// Reads a signed 32-bit integer (decimal, or hexadecimal after "$", "x", "X", "0x", "0X");
// leading spaces are skipped, nothing may follow. Yields fallback when the text does not parse.
int32_t ToIntOr(std::string_view s, int32_t fallback);
// n in decimal, "-" when negative, no leading zeros.
std::string Decimal(int32_t n);

// Windows-1252 case folding: ASCII letters and the accented letters of the code page.
unsigned char FoldCase(unsigned char c);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Position (0-based) of the first case-insensitive occurrence of needle at or after from, or npos.
std::size_t FindText(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Path parts. The separators are the platform's (see platform/platform.h).
std::string FileName(std::string_view path);
std::string Directory(std::string_view path);
std::string Extension(std::string_view path);
std::string ChangeExtension(std::string_view path, std::string_view ext);
// Position (1-based) of the last "." in s, 0 when there is none.
int64_t LastDot(std::string_view s);

// An ordered list of text lines.
using LineList = std::vector<std::string>;

// Splits at CR LF, a lone CR or a lone LF; a NUL ends the text; a break at the very end adds no
// empty line, and an empty text gives no lines.
LineList SplitLines(std::string_view text);

// The lines SplitLines yields, one after another, as views into text (which must outlive the
// reader); for texts too large to copy into a line list.
class LineReader {
 public:
  explicit LineReader(std::string_view text);
  // The next line, false when there is none.
  bool Next(std::string_view* line);
  // The number of LF bytes in the text: the line count of a CR LF text without its last line.
  std::size_t CountLineFeeds() const;

 private:
  const char* Find(const char* from, char c) const;
  const char* pos_;
  const char* end_;
  const char* cr_;
  const char* lf_;
};
// Every line followed by CR LF, the last one too.
std::string JoinLines(const LineList& lines);
// The first line (0-based) equal to text as a whole, compared without regard to case; -1 if none.
int64_t IndexOf(const LineList& lines, std::string_view text);

}  // namespace velmora
