#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/arguments.h"
#include "core/platform/folders.h"
#include "core/platform/names.h"
#include "core/platform/wide.h"

namespace velmora::platform {
namespace {

struct Word {
  std::wstring text;
  bool quoted = false;  // a quote took part in it: taken as it is
};

// The words of a command line by the C runtime's rules: blanks separate words outside quotes;
// 2n backslashes before a quote are n backslashes and the quote opens or closes, 2n+1 are n and
// a quote of the word's own; "" inside quotes is a quote; other backslashes are themselves. The
// program's name, first, runs to the first blank or is quoted whole, without escapes.
std::vector<Word> SplitCommandLine(const wchar_t* line) {
  std::vector<Word> words;
  const wchar_t* p = line;
  if (*p == L'"') {
    for (++p; *p != L'\0' && *p != L'"'; ++p) {
    }
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == L'\0') break;
    Word word;
    bool in_quotes = false;
    while (*p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'\\') {
        std::size_t slashes = 0;
        while (*p == L'\\') ++slashes, ++p;
        if (*p == L'"') {
          word.text.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            word.text += L'"';
            ++p;
          }
        } else {
          word.text.append(slashes, L'\\');
        }
        continue;
      }
      if (*p == L'"') {
        word.quoted = true;
        if (in_quotes && p[1] == L'"') {
          word.text += L'"';
          p += 2;
          continue;
        }
        in_quotes = !in_quotes;
        ++p;
        continue;
      }
      word.text += *p++;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The code points of a name in upper case as the file system folds them.
std::vector<uint32_t> FoldedPoints(const std::string& name) {
  std::wstring wide = WideFromUtf8(name);
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  std::vector<uint32_t> points;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const uint32_t u = static_cast<uint32_t>(wide[i]) & 0xFFFF;
    // A surrogate pair becomes one element, so the character counts once in matching: D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone surrogate is kept as its own value.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        points.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    points.push_back(u);
  }
  return points;
}

// Whether name matches pattern: '*' any run of characters, '?' one character.
bool Matches(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& name) {
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsPattern(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// The names word stands for: itself when it is no pattern or matches nothing.
std::vector<std::string> Expand(const std::string& word) {
  std::size_t cut = word.size();
  while (cut > 0 && !IsPathSeparator(word[cut - 1])) --cut;
  const std::string folder = word.substr(0, cut);
  const std::string pattern = word.substr(cut);
  if (!IsPattern(pattern) || IsPattern(folder)) return {word};
  const Result<std::vector<FolderEntry>> entries = ListFolder(folder.empty() ? "." : folder);
  if (!entries) return {word};
  const std::vector<uint32_t> folded = FoldedPoints(pattern);
  std::vector<std::string> names;
  for (const FolderEntry& entry : *entries) {
    if (entry.name[0] == '.' && pattern[0] != '.') continue;
    if (Matches(folded, FoldedPoints(entry.name))) names.push_back(entry.name);
  }
  if (names.empty()) return {word};
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + name;
  return names;
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  for (const Word& word : SplitCommandLine(GetCommandLineW())) {
    const std::string text = Utf8FromWide(word.text);
    if (word.quoted) {
      args.push_back(text);
      continue;
    }
    for (std::string& name : Expand(text)) args.push_back(std::move(name));
  }
  return args;
}

bool IsUnmatchedPattern(const std::string& arg) {
  return IsPattern(arg);
}

std::string PatternHelp() {
  return "A FILE holding * or ? (not in quotes) is a pattern that velmora-cli.exe expands itself,\n"
         "as a POSIX shell would: the names in its folder that match it, in any letter case,\n"
         "sorted by name. A pattern that matches no file is reported (\"PATTERN: no file\n"
         "matches\") and, unless -k is given, ends the run with status 2.\n";
}

}  // namespace velmora::platform
