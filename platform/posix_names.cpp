/*
 * Turns paths into comparable keys under POSIX rules, where case counts and '/' is the one
 * separator. SpellingKey has realpath resolve links in the part that exists and adds the remaining
 * names, while SameFileKey asks stat which file is reached, so two hard links share the second key
 * but not the first. Nothing is cached, so answers follow the file system and the current folder.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/names.h"

namespace velmora::platform {
namespace {

// The canonical form of path when it exists, links resolved.
bool RealPath(const std::string& path, std::string* out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  std::free(real);
  return true;
}

std::string CurrentFolder() {
  std::string buf(256, '\0');
  while (::getcwd(&buf[0], buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  // Cuts the unused NULs off, or a name joined on later would land behind them.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The canonical form of the part of path that exists, the rest added by its names; "." and ".."
// of the rest are taken lexically.
std::string CanonicalAsFarAsItExists(const std::string& path) {
  std::string real;
  if (RealPath(path, &real)) return real;
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/b//", end is 4 and slash 2, giving the name "b" under "/a". An empty path wraps end -
  // 1 to npos, which rfind takes as the whole string.
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) {
    if (path.empty()) return CurrentFolder();
    return JoinPath(CurrentFolder(), path.substr(0, end));
  }
  const std::string name = path.substr(slash + 1, end - slash - 1);
  // Each call gets a shorter path, so this ends. With only "/x" there, "/x/new/../f" goes back to
  // "/x", and the result is "/x/f".
  std::string parent =
      slash == 0 ? std::string("/") : CanonicalAsFarAsItExists(path.substr(0, slash));
  if (name.empty() || name == ".") return parent;
  if (name == "..") {
    const std::size_t up = parent.rfind('/');
    return up == 0 || up == std::string::npos ? std::string("/") : parent.substr(0, up);
  }
  return JoinPath(parent, name);
}

}  // namespace

bool IsPathSeparator(char c) {
  return c == '/';
}

bool NamesIgnoreCase() {
  return false;
}

std::string NameKey(const std::string& name) {
  return name;
}

std::string AsFolder(const std::string& folder) {
  if (folder.empty() || IsPathSeparator(folder.back())) return folder;
  return folder + '/';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return AsFolder(folder) + name;
}

std::string SpellingKey(const std::string& path) {
  return CanonicalAsFarAsItExists(path);
}

std::string FollowLinks(const std::string& path) {
  std::string real;
  return RealPath(path, &real) ? real : path;
}

std::string SameFileKey(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link has its target's key. Missing files all give the empty key,
  // which therefore proves no match.
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string NameProblem(const std::string&) {
  return {};
}

bool FileNamesAreUtf8() {
  return true;
}

}  // namespace velmora::platform
