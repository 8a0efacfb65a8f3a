/*
 * Copies the arguments after the program's name and reports none as an unmatched pattern.
 */
#include <string>
#include <vector>

#include "platform/arguments.h"

namespace velmora::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past the range's end.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool IsUnmatchedPattern(const std::string&) {
  return false;
}

std::string PatternHelp() {
  return {};
}

}  // namespace velmora::platform
