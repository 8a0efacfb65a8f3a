/*
 * Builds the program's UTF-8 arguments from the Windows command line and expands the patterns in
 * it. Each word has its slashes turned to backslashes; a quoted one is then taken as it is, while
 * any other goes through Expand, which lists a single folder and compares names by their
 * upper-case code points. A pattern that matches nothing is passed on unchanged, and
 * IsUnmatchedPattern can tell it later by its * or ?.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/folders.h"
#include "platform/names.h"
#include "platform/wide.h"

namespace velmora::platform {
namespace {

// The code points of a name in upper case as the file system folds them.
std::vector<uint32_t> FoldedPoints(const std::string& name) {
  std::wstring wide = WideFromUtf8(name);
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  std::vector<uint32_t> points;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const uint32_t u = static_cast<uint32_t>(wide[i]) & 0xFFFF;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A surrogate pair becomes one point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A surrogate without its partner is kept as a point of its own.
        points.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    points.push_back(u);
  }
  return points;
}

bool IsPattern(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// The names word stands for: itself when it is no pattern or matches nothing.
std::vector<std::string> Expand(const std::string& word) {
  // Cuts after the last separator: "maps\*.txt" becomes the folder "maps\" and the pattern
  // "*.txt".
  std::size_t cut = word.size();
  while (cut > 0 && !IsPathSeparator(word[cut - 1])) --cut;
  const std::string folder = word.substr(0, cut);
  const std::string pattern = word.substr(cut);
  // Only the last part of a path is expanded; "ma*\x?.txt" comes back as typed.
  if (!IsPattern(pattern) || IsPattern(folder)) return {word};
  const Result<std::vector<FolderEntry>> entries = ListFolder(folder.empty() ? "." : folder);
  if (!entries) return {word};
  const std::vector<uint32_t> folded = FoldedPoints(pattern);
  std::vector<std::string> names;
  for (const FolderEntry& entry : *entries) {
    // Names beginning with a dot match only a pattern that begins with one, as in a POSIX shell.
    if (entry.name[0] == '.' && pattern[0] != '.') continue;
    if (MatchesPattern(folded, FoldedPoints(entry.name))) names.push_back(entry.name);
  }
  if (names.empty()) return {word};
  // The order is by bytes, so "B.txt" comes before "a.txt" although matching ignores case.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + name;
  return names;
}

}  // namespace

// The parameters go unused: the narrow argv may not be able to spell every name, while
// GetCommandLineW gives the line in UTF-16.
std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  for (const CommandWord& word : SplitCommandLine(GetCommandLineW())) {
    // Paths are shown and joined with '\' alone, whichever separator they were typed with.
    std::string text = Utf8FromWide(word.text);
    std::replace(text.begin(), text.end(), '/', '\\');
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
