#pragma once
// The few things that differ between the systems Velmora runs on: the name rules, reading a
// file whole, creating a file exclusively, renaming one file over another, listing a folder,
// telling two spellings of one file apart and the standard streams. Names are 8-bit bytes
// throughout: on Windows they go to the ANSI API as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// '/' on POSIX; '\', '/' and ':' on Windows.
bool IsPathSeparator(char c);

// Whether names on this system differ only in letter case name the same file (Windows).
bool NamesIgnoreCase();

// folder and name joined with the system's separator ('\\' on Windows, '/' elsewhere); none is
// added when folder is empty or already ends in a separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// A key that two spellings of one path share ("maps/a" and "maps//./a"; on Windows also "MAPS\\A"
// and "C:/maps/a"), for paths that need not exist yet. Links are resolved as far as the path
// exists.
std::string SameFileKey(const std::string& path);

// Reads a regular file whole. Throws std::runtime_error naming the path on any failure
// (missing, a directory, not a regular file, unreadable).
std::string ReadWholeFile(const std::string& path);

// Whether path names an existing regular file (following links); a directory does not count.
bool IsRegularFile(const std::string& path);
// Whether anything exists at path (without following a final link).
bool PathExists(const std::string& path);
// Whether path names a folder (following links).
bool IsDirectory(const std::string& path);

// The size of a regular file in bytes (64-bit everywhere), or -1 when path is none.
int64_t FileSize(const std::string& path);

// One entry of a folder, judged by itself: a link (on Windows any reparse point: symbolic link,
// junction, mount point) to a folder is Other, so that a walk never enters it; a link to a
// regular file is File.
struct FolderEntry {
  enum class Kind { File, Folder, Other };
  std::string name;
  Kind kind = Kind::Other;
};
// The entries of folder ("." and ".." left out), in the order the system gives them. Throws
// std::runtime_error naming the folder when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Creates path exclusively (failing if anything is there) and writes bytes to it. On failure
// the partly written file is removed and false is returned with a reason in *error.
bool WriteNewFile(const std::string& path, std::string_view bytes, std::string* error);

// Renames from over to, replacing an existing file at to.
bool RenameOver(const std::string& from, const std::string& to, std::string* error);

// Removes a file; errors are ignored.
void RemoveFile(const std::string& path);

// A short random suffix for temporary names.
std::string RandomSuffix();

// Makes standard output and standard error write bytes as they are (Windows would turn every
// LF into CR LF); standard input keeps its mode, so an answer typed on a console reads the same.
void UseBinaryOutput();

// Whether the standard stream fd (0, 1 or 2) is a terminal (on Windows a console, never the NUL
// device), and how many columns it shows (0
// when that is not known).
bool IsTerminal(int fd);
int TerminalColumns(int fd);

// Keeps the C library's allocator from moving its threshold for mapping big blocks (glibc raises
// it each time a mapped block is freed). A conversion frees buffers of many megabytes; with a
// raised threshold the next ones land inside the heap, and freeing a parsed document afterwards
// takes several times as long. Safe to call more than once; does nothing elsewhere.
void KeepAllocatorThresholds();

}  // namespace velmora::platform
