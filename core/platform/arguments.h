#pragma once
// The program's command line as the program sees it on every system: UTF-8 words, wildcard
// patterns expanded.

#include <string>
#include <vector>

namespace velmora::platform {

// The arguments after the program's own name. On POSIX argv as the shell handed it over (which
// expanded any pattern). On Windows the command line as the system holds it (UTF-16, so every
// name comes through whatever the code page), split as the C runtime splits it, and each
// unquoted word holding '*' or '?' in its last part expanded as a POSIX shell would: the names
// in that folder matching it (in any letter case, names beginning with '.' only for a pattern
// that does), sorted by name; a pattern that matches nothing stays as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether arg is a pattern that matched no file, left as it was typed (Windows, where no name
// may hold '*' or '?'); never on POSIX, where such a word is a name like any other.
bool IsUnmatchedPattern(const std::string& arg);

// What the help says about patterns in FILE: empty where the shell expands them.
std::string PatternHelp();

}  // namespace velmora::platform
