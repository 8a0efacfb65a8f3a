#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/names.h"
#include "platform/wide.h"
#include "platform/windows_internal.h"

namespace velmora::platform {
namespace {

// name in upper case the way the file system compares names, mapped without regard to any
// user's locale (a key, never a name).
std::string FoldedForFileSystem(const std::string& name) {
  std::wstring wide = WideFromUtf8(name);
  if (wide.empty()) return name;
  CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return Utf8FromWide(wide);
}

}  // namespace

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

bool NamesIgnoreCase() {
  return true;
}

std::string NameKey(const std::string& name) {
  return FoldedForFileSystem(name);
}

std::string AsFolder(const std::string& folder) {
  if (folder.empty() || IsPathSeparator(folder.back())) return folder;
  return folder + '\\';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return AsFolder(folder) + name;
}

std::string SpellingKey(const std::string& path) {
  // Links are rare on Windows and are not resolved here; the long and the short (8.3) spelling
  // of a name are not matched either.
  return FoldedForFileSystem(windows::FullPath(path));
}

std::string FollowLinks(const std::string& path) {
  return path;
}

std::string SameFileKey(const std::string& path) {
  // The volume and the file index name one file however the path is spelt.
  const windows::OwnedHandle file(windows::OpenToLookAt(path));
  windows::FileFacts facts;
  if (!file.valid() || !windows::FactsOf(file.handle, &facts)) return {};
  return std::to_string(facts.volume) + ":" + std::to_string(facts.index >> 32) + ":" +
         std::to_string(facts.index & 0xFFFFFFFFu);
}

std::string NameProblem(const std::string& path) {
  const uint32_t half = LoneSurrogateIn(path);
  if (half == 0) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string code = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) code += kHex[(half >> shift) & 15];
  return "Invalid file name !! It holds " + code + ", half of a character.";
}

bool FileNamesAreUtf8() {
  return true;  // UTF-8 inside, UTF-16 to the system
}

}  // namespace velmora::platform
