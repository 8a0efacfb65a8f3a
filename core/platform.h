#pragma once
// The few things that differ between the systems Velmora runs on: the name rules, reading a
// file whole or mapping it, writing and copying files so that they appear whole, listing a folder,
// telling spellings of one file apart, the standard streams and interrupts. Names are 8-bit bytes
// throughout: on Windows they go to the ANSI API as they are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"

namespace velmora::platform {

// '/' on POSIX; '\', '/' and ':' on Windows.
bool IsPathSeparator(char c);

// Whether names that differ only in letter case name the same file (Windows).
bool NamesIgnoreCase();

// folder and name joined with the system's separator ('\\' on Windows, '/' elsewhere); none is
// added when folder is empty or already ends in a separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// name as the folder it is in tells names apart: the name itself, or on Windows the name with
// its letter case folded as the file system folds it.
std::string NameKey(const std::string& name);

// A text that every spelling of one path shares ("maps/a" and "maps//./a"; on Windows also
// "MAPS\\A" and "C:/maps/a"), for paths that need not exist yet: links are resolved as far as
// the path exists. SameFileKey below names existing files only.
std::string SpellingKey(const std::string& path);

// The file path stands for, with every link in it resolved, when all of it exists; path itself
// otherwise (and on Windows, where links are rare).
std::string FollowLinks(const std::string& path);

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

// A regular file mapped read-only into memory, as it was when mapped: its bytes are read from the
// file itself, so a file cut short under the mapping makes reading past its new end fault. Read it
// only through CopyFromMapping. Unmapped when the last reference goes.
class MappedFile {
 public:
  MappedFile(const char* data, std::size_t size, const std::string& path, const FileStamp& stamp)
      : data_(data), size_(size), path_(path), stamp_(stamp) {}
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Whether the file at path still has the stamp it had when mapped: nothing wrote to it since
  // (and the mapping shows what it showed then).
  bool Unchanged() const;

 private:
  const char* data_;
  std::size_t size_;
  std::string path_;
  FileStamp stamp_;
};

// The regular file at path mapped for reading when it is at least min_size bytes long; null when
// it is smaller, is no regular file, cannot be opened or mapped, or the system has no such
// mappings (Windows): the caller then reads it as usual, which says what is wrong.
std::shared_ptr<const MappedFile> MapFile(const std::string& path, std::size_t min_size);

// Copies n bytes from src, inside a MappedFile, to dst. False when the file was cut short under
// the mapping and a byte asked for is gone (then dst holds an unspecified part of them); any other
// fault, and any fault outside such a copy, ends the process as it would without this function.
bool CopyFromMapping(void* dst, const void* src, std::size_t n);

// Whether anything exists at path (without following a final link).
bool PathExists(const std::string& path);
// The size of a regular file in bytes (64-bit everywhere), or -1 when path is none.
int64_t FileSize(const std::string& path);

// One entry of a folder, judged by itself: a link (on Windows any reparse point: symbolic link,
// junction, mount point) to a folder is Other, so that a walk never enters it; a link to a
// regular file is File, a link to nothing Other.
struct FolderEntry {
  enum class Kind { File, Folder, Other };
  std::string name;
  Kind kind = Kind::Other;
  // Why the entry itself, or the file a link entry points to, could not be looked at (the kind
  // is Other then); empty when it could.
  std::string own_problem;
  std::string target_problem;
};
// The entries of folder ("." and ".." left out), in the order the system gives them. Throws
// Failure naming the folder when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Whether path names an existing directory (following links).
bool IsDirectory(const std::string& path);

// When the regular file at path (following links) was last modified, in nanoseconds since the
// epoch; nothing when there is no such file.
std::optional<int64_t> ModifiedTime(const std::string& path);

// Makes the directory path (its parent must exist). True when a directory is there afterwards,
// made now or before; otherwise false with a reason in *error.
bool MakeDirectory(const std::string& path, std::string* error);

// Where a file written by WriteFileWhole or CopyToNewFile stands while it is not whole yet: a
// name beside its target, asked for again if taken.
using TemporaryNamer = std::string (*)(const std::string& target);

// Writes bytes as the whole new content of path, replacing what is there. The content goes to a
// new file that becomes path only once it is complete: an unnamed one where the system and the
// file system allow (nothing is left even after a hard kill), else one under a temporary name,
// created exclusively and removed on failure or interrupt. mode is the new file's permission
// bits (-1: the system's default). On failure path is as it was, and false is returned with a
// reason in *error.
bool WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                    TemporaryNamer temporary, std::string* error);

// Hands the pieces of a file's content, in order, to write.
using PieceWrite = std::function<void(std::string_view)>;
using PieceSource = std::function<void(const PieceWrite&)>;

// WriteFileWhole for content given in pieces: produce hands them to the file as it makes them. It
// may be called once more from the start when the system makes the first new file unusable. What
// produce throws leaves path as it was, no stray file, and goes on to the caller.
bool WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int mode,
                            TemporaryNamer temporary, std::string* error);

// Copies from, which must be a regular file itself (a link is not followed), to a new file to,
// in chunks and never replacing anything at to; the copy takes the permission bits of from and
// appears whole or not at all, as with WriteFileWhole. False (with a reason) when not copied.
bool CopyToNewFile(const std::string& from, const std::string& to, TemporaryNamer temporary,
                   std::string* error);

// Whether CopyToNewFile could read from: a regular file itself that opens for reading.
bool IsCopyableFile(const std::string& path);

// The permission bits of path (following links), -1 when they cannot be read or the system has
// none to give.
int PermissionBits(const std::string& path);

// The same text for every spelling of one existing file or folder (through links, "..", "./",
// doubled separators); empty when nothing is at path.
std::string SameFileKey(const std::string& path);

// Whether the system's file names are UTF-8 text, so a name is shortened between characters;
// elsewhere names are code-page bytes.
bool FileNamesAreUtf8();

// Whether new files may be written unnamed until they are whole. On by default; tests turn it
// off to exercise the named temporary file that other file systems get.
void UseUnnamedTemporaries(bool on);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (or the system's equivalents) remove the temporary
// files in progress, write "<program>: <what happened>" as one line on stderr and end the
// process as that signal would. A write past the file-size limit fails (EFBIG) like one on a full
// disk instead of ending the process (SIGXFSZ). program must outlive the process.
void InstallInterruptCleanup(const char* program);

// Makes SIGINT and SIGTERM (Ctrl+C on Windows) run report(signal) on a thread of its own before
// the process ends as InstallInterruptCleanup says: the temporary files in progress are removed
// first, and any other thread that would make one waits instead until the end. report may print
// and write files; the batch's own thread goes on meanwhile unless report keeps it from it. Call
// it after InstallInterruptCleanup and before any other thread starts.
void InstallInterruptReport(std::function<void(int signal)> report);

// Removes the temporary files in progress. Safe inside a signal handler.
void RemoveTemporariesNow();

// Removes a file; errors are ignored.
void RemoveFile(const std::string& path);

// A short random suffix for temporary names.
std::string RandomSuffix();

// Makes standard output and standard error write bytes as they are (Windows would turn every
// LF into CR LF); standard input keeps its mode, so an answer typed on a console reads the same.
void UseBinaryOutput();

// Whether the standard stream fd (0, 1 or 2) is a terminal (on Windows a console, never the NUL
// device), and how many columns it shows (0 when that is not known).
bool IsTerminal(int fd);
int TerminalColumns(int fd);

// The machine's memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

// Keeps the C library's allocator from moving its threshold for mapping big blocks (glibc raises
// it each time a mapped block is freed). A conversion frees buffers of many megabytes; with a
// raised threshold the next ones land inside the heap, and freeing a parsed document afterwards
// takes several times as long. Safe to call more than once; does nothing elsewhere.
void KeepAllocatorThresholds();
// For a batch that converts on several threads: blocks up to 64 MiB come from the threads' own
// heaps, and freed memory stays there for the next file. Mapping, zero-filling and unmapping every
// big buffer afresh costs far more there, since each unmapping interrupts every core that runs one
// of the process's threads. Stays in force for the rest of the process; does nothing elsewhere.
void KeepBigBlocksInHeaps();

}  // namespace velmora::platform
