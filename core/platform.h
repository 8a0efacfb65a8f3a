#pragma once
// The few things that differ between the systems Velmora runs on: path separators, reading a
// file whole, creating a file exclusively and renaming one file over another.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"

namespace velmora::platform {

// '/' on POSIX; '\', '/' and ':' on Windows.
bool IsPathSeparator(char c);

// Reads a regular file whole. Throws Failure naming the path on any failure
// (missing, a directory, not a regular file, unreadable).
std::string ReadWholeFile(const std::string& path);
// The same into a buffer that may be changed in place; a big file is read into memory from
// AllocateBig, with no zero-filling before the read.
ByteBuffer ReadWholeFileBuffer(const std::string& path);

// Memory for a big buffer straight from the system, left for the first write to fill (on Linux
// aligned to and advised for huge pages once it is several MiB); null when there is none.
// FreeBig takes it back, given the size asked for.
void* AllocateBig(std::size_t size);
void FreeBig(void* data, std::size_t size);

// Whether path names an existing regular file (following links); a directory does not count.
bool IsRegularFile(const std::string& path);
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

// Keeps the C library's allocator from moving its threshold for mapping big blocks (glibc raises
// it each time a mapped block is freed). A conversion frees buffers of many megabytes; with a
// raised threshold the next ones land inside the heap, and freeing a parsed document afterwards
// takes several times as long. Safe to call more than once; does nothing elsewhere.
void KeepAllocatorThresholds();

}  // namespace velmora::platform
