#pragma once
// Reading files whole and asking about what is at a path: its kind, size, stamp and times.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velmora::platform {

// Reads a regular file whole. Fails naming the path when it cannot (missing, a directory, not a
// regular file, unreadable, too big for the memory there is).
Result<std::string> ReadWholeFile(const std::string& path);
// The same into memory the caller gives: place(size) is asked once, for the size the file has when
// it is opened, and gives that many bytes to read into (it may throw std::bad_alloc: the call then
// fails, "Error reading file. Not enough memory to hold its N bytes."); what a file that grew
// since holds past them is handed to more, as it comes. The bytes read into place's memory (fewer
// when the file shrank).
Result<std::size_t> ReadWholeFileInto(const std::string& path,
                                      const std::function<char*(std::size_t)>& place,
                                      const std::function<void(std::string_view)>& more);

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
  // When its content or its attributes last changed, which no user tool can set back (0 where
  // the system does not tell).
  int64_t changed = 0;
  bool operator==(const FileStamp& o) const {
    return device == o.device && file == o.file && size == o.size && modified == o.modified &&
           changed == o.changed;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// The stamp of the regular file at path (following links); fails when there is none.
Result<FileStamp> StampFile(const std::string& path);

// Whether anything exists at path (without following a final link).
bool PathExists(const std::string& path);
// The size of a regular file in bytes (64-bit everywhere); fails when path is none.
Result<int64_t> FileSize(const std::string& path);

// Whether path names an existing directory (following links).
bool IsDirectory(const std::string& path);

// When the regular file at path (following links) was last modified, in nanoseconds since the
// epoch; fails when there is no such file.
Result<int64_t> ModifiedTime(const std::string& path);

// Makes the directory path (its parent must exist). Succeeds when a directory is there
// afterwards, made now or before; otherwise fails with "Cannot create folder. <reason>".
Result<void> MakeDirectory(const std::string& path);
// Makes the directory dir and every missing one above it; the failure names the folder that
// could not be made and why.
Result<void> MakeFolders(const std::string& dir);

// The permission bits of path (following links); fails when they cannot be read or the system
// has none to give.
Result<int> PermissionBits(const std::string& path);

}  // namespace velmora::platform
