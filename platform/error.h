#pragma once
// What went wrong in a call to the system: the path it happened to and what went wrong, in words
// ("Cannot open file. No such file or directory"), and whether the system ran short of open
// files or memory (the same call may succeed once other work has given back what it holds). A
// value: the platform gives it back and never throws it; the caller wraps it in its own failure,
// shows it or passes over it.

#include <string>
#include <utility>

namespace velmora::platform {

struct Error {
  Error(std::string path, std::string what, bool shortage = false)
      : path(std::move(path)), what(std::move(what)), shortage(shortage) {}

  std::string path;
  std::string what;
  bool shortage = false;
};

}  // namespace velmora::platform
