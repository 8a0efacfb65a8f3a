// The parts of the Windows command line that are plain text work, the same on every system.
#include <string>
#include <vector>

#include "platform/arguments.h"

namespace velmora::platform {

std::vector<CommandWord> SplitCommandLine(const wchar_t* line) {
  std::vector<CommandWord> words;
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
    CommandWord word;
    bool in_quotes = false;
    while (*p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'\\') {
        std::size_t slashes = 0;
        for (; *p == L'\\'; ++p) ++slashes;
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

bool MatchesPattern(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& name) {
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

}  // namespace velmora::platform
