#pragma once
// What the terminal front end's tests share: running velmora-cli in the process, and looking at
// what it printed and left on disk.

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/test_support.h"

namespace velmora::testing {

// Ids that give each outcome of a one-record mission.
constexpr int32_t kKnown = 1106;     // known, nothing to replace: the question is asked
constexpr int32_t kReplaced = 1292;  // replaced: no question
constexpr int32_t kUnknown = 1107;   // not a TAVU id: refused

// A mission "Map" of one record with id.
inline std::string Mission(int32_t id) {
  return MakeMission("Map", {id});
}

// The explanation's members in JSON when nothing is known about a file.
inline const std::string kNoExplanation =
    "\"unknown_ids\":[],\"more_unknown_ids\":0,\"refusal\":\"\",\"replaced\":[],"
    "\"ids_checked\":0,\"mission_name\":{\"before\":null,\"after\":null},\"output\":\"\","
    "\"shortened_from\":\"\",\"side_files\":[]";

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs velmora-cli with args; typed is what the person types, tty whether stdin is a terminal.
inline CliRun RunCliWith(const std::vector<std::string>& args, const std::string& typed = "",
                         bool tty = false) {
  std::istringstream in(typed);
  std::ostringstream out, err;
  cli::Terminal term{in, out, err, tty};
  CliRun run;
  run.status = cli::RunCli(args, term);
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes file, making its folders.
inline void Put(const std::filesystem::path& file, const std::string& bytes = "x") {
  std::filesystem::create_directories(file.parent_path());
  WriteFileBytes(file, bytes);
}

// Every file below root (relative path, '/'-separated) with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), root).generic_string()] = ReadFileBytes(it->path());
    }
  }
  return files;
}

}  // namespace velmora::testing
