#pragma once
// The few things that differ between the systems Velmora runs on: path separators, reading a
// file whole, creating a file exclusively and renaming one file over another.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {

// '/' on POSIX; '\', '/' and ':' on Windows.
bool IsPathSeparator(char c);

// Reads a regular file whole. Throws Failure naming the path on any failure
// (missing, a directory, not a regular file, unreadable).
std::string ReadWholeFile(const std::string& path);

// Whether path names an existing regular file (following links); a directory does not count.
bool IsRegularFile(const std::string& path);
// What tells one content of a file from another: which file it is (device and file number), its
// size and when it was last changed. While the stamp stays the same, reading the file again gives
// the same bytes; a file written anew under the name (renamed into place) gets another number.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // in the system's finest unit
  bool operator==(const FileStamp& o) const {
    return device == o.device && file == o.file && size == o.size && modified == o.modified;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// The stamp of the regular file at path (following links); false when there is none.
bool StampFile(const std::string& path, FileStamp* stamp);

// Whether anything exists at path (without following a final link).
bool PathExists(const std::string& path);

// Creates path exclusively (failing if anything is there) and writes bytes to it. On failure
// the partly written file is removed and false is returned with a reason in *error.
bool WriteNewFile(const std::string& path, std::string_view bytes, std::string* error);

// Renames from over to, replacing an existing file at to.
bool RenameOver(const std::string& from, const std::string& to, std::string* error);

// Removes a file; errors are ignored.
void RemoveFile(const std::string& path);

// A short random suffix for temporary names.
std::string RandomSuffix();

// Whether the standard stream fd (0, 1 or 2) is a terminal, and how many columns it shows (0
// when that is not known).
bool IsTerminal(int fd);
int TerminalColumns(int fd);

// The machine's memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

// Keeps the C library's allocator from moving its threshold for mapping big blocks (glibc raises
// it each time a mapped block is freed). A conversion frees buffers of many megabytes; with a
// raised threshold the next ones land inside the heap, and freeing a parsed document afterwards
// takes several times as long. Safe to call more than once; does nothing elsewhere.
void KeepAllocatorThresholds();

}  // namespace velmora::platform
