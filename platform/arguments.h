#pragma once
// The program's command line as the program sees it on every system: UTF-8 words, wildcard
// patterns expanded.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform {

// The arguments after the program's own name. On POSIX argv as the shell handed it over (which
// expanded any pattern). On Windows the command line as the system holds it (UTF-16, so every
// name comes through whatever the code page), split as the C runtime splits it, and each
// unquoted word holding '*' or '?' in its last part expanded as a POSIX shell would: the names
// in that folder matching it (in any letter case, names beginning with '.' only for a pattern
// that does), sorted by name; a pattern that matches nothing stays as it is. There every '/' is
// taken as the '\' it stands for, so that the paths the program shows have one separator.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether arg is a pattern that matched no file, left as it was typed (Windows, where no name
// may hold '*' or '?'); never on POSIX, where such a word is a name like any other.
bool IsUnmatchedPattern(const std::string& arg);

// What the help says about patterns in FILE: empty where the shell expands them.
std::string PatternHelp();

// What ProgramArguments does on Windows, in parts that are plain text work (and tested as such on
// every system):

// One word of a command line, and whether a quote took part in it (then it is no pattern).
struct CommandWord {
  std::wstring text;
  bool quoted = false;
};
// The words after the program's name, by the C runtime's rules: blanks separate words outside
// quotes; 2n backslashes before a quote are n backslashes and the quote opens or closes, 2n+1 are
// n and a quote of the word's own; "" inside quotes is a quote; other backslashes are themselves.
// The program's name, first, runs to the first blank or is quoted whole, without escapes.
std::vector<CommandWord> SplitCommandLine(const wchar_t* line);

// Whether name matches pattern, both as code points: '*' any run of characters, '?' one.
bool MatchesPattern(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& name);

}  // namespace velmora::platform
