/*
 * Reads regular files through an open handle and answers questions about paths, giving each path
 * to the system in its wide form. Failures while opening or reading for content are thrown,
 * whereas the path queries return a Result or a plain bool. Stamp, time and size all come from one
 * helper that opens the file, takes its facts and closes it again, so two calls in a row may see
 * different states of the file.
 */
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/windows_internal.h"

namespace velmora::platform {

using windows::Reason;

namespace internal {

ReadingFile::ReadingFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)), path_(path) {
  const std::wstring wide = windows::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // Asked first because CreateFileW, opened this way, refuses a folder with a mere access error.
  // If the attributes cannot be had, the open below fails or succeeds on its own and supplies the
  // reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ThrowOpenError(path, "It is a directory.");
  }
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    ThrowOpenError(path, Reason(err), windows::Shortage(err));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);  // closed by the destructor from here on
  if (GetFileType(file) != FILE_TYPE_DISK) ThrowOpenError(path, "It is not a regular file.");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) ThrowOpenError(path, Reason(GetLastError()));
  // Checked before the narrowing below, so the size also fits a 32-bit size_t.
  if (static_cast<unsigned long long>(size.QuadPart) > std::string().max_size() / 2) {
    ThrowReadError(path, "The file is too large.");
  }
  size_ = static_cast<std::size_t>(size.QuadPart);
}

ReadingFile::~ReadingFile() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Loops until buf is full or the file ends, so a result below size means the end was reached.
std::size_t ReadingFile::ReadUpTo(char* buf, std::size_t size) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t used = 0;
  while (used < size) {
    // ReadFile counts in a 32-bit DWORD, so large requests are split: 2.5 GiB is asked for as 1, 1
    // and 0.5 GiB.
    const std::size_t ask = size - used > 0x40000000u ? 0x40000000u : size - used;
    DWORD n = 0;
    if (!ReadFile(file, buf + used, static_cast<DWORD>(ask), &n, nullptr)) {
      const DWORD err = GetLastError();
      ThrowReadError(path_, Reason(err), windows::Shortage(err));
    }
    if (n == 0) break;
    used += n;
  }
  return used;
}

}  // namespace internal

namespace {

// The facts of the regular file at path (following links).
Result<windows::FileFacts> RegularFacts(const std::string& path) {
  const windows::OwnedHandle file(windows::OpenToLookAt(path));
  if (!file.valid()) return internal::CannotOpen(path, Reason(GetLastError()));
  windows::FileFacts facts;
  if (!windows::FactsOf(file.handle, &facts)) {
    return internal::CannotOpen(path, Reason(GetLastError()));
  }
  if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return internal::CannotOpen(path, "It is a directory.");
  }
  if (!facts.is_disk_file) return internal::CannotOpen(path, "It is not a regular file.");
  return facts;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  // False also when the file exists but cannot be opened.
  return RegularFacts(path).ok();
}

Result<FileStamp> StampFile(const std::string& path) {
  // The file index stands in for the inode; opening with no access rights never blocks a writer.
  const Result<windows::FileFacts> facts = RegularFacts(path);
  if (!facts) return facts.error();
  FileStamp stamp;
  stamp.device = facts->volume;
  stamp.file = facts->index;
  stamp.size = facts->size;
  // Widened to 64 bits before the shift; high 1 and low 5 give 4294967301. These are raw FILETIME
  // ticks of 100 ns, formed as in MapFile so that the stamps compare, and not the nanoseconds
  // ModifiedTime returns.
  stamp.modified = static_cast<int64_t>((uint64_t{facts->written.dwHighDateTime} << 32) |
                                        facts->written.dwLowDateTime);
  return stamp;
}

Result<int64_t> ModifiedTime(const std::string& path) {
  const Result<windows::FileFacts> facts = RegularFacts(path);
  if (!facts) return facts.error();
  return windows::NanosecondsSince1970(facts->written);
}

Result<void> MakeDirectory(const std::string& path) {
  if (CreateDirectoryW(windows::WidePath(path).c_str(), nullptr)) return {};
  // Kept before IsDirectory, whose own system call may replace the last error.
  const DWORD err = GetLastError();
  // A folder already there counts as success, even if another process has just made it; a file of
  // that name does not.
  if (IsDirectory(path)) return {};
  return Error(path, "Cannot create folder. " + Reason(err));
}

bool PathExists(const std::string& path) {
  // Anything at all, a dangling link included: the attributes are the entry's own.
  return GetFileAttributesW(windows::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  // A link to a folder carries the folder attribute itself.
  const DWORD attributes = GetFileAttributesW(windows::WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<int64_t> FileSize(const std::string& path) {
  const Result<windows::FileFacts> facts = RegularFacts(path);
  if (!facts) return facts.error();
  return static_cast<int64_t>(facts->size);
}

Result<int> PermissionBits(const std::string& path) {
  return Error(path, "The file system keeps no permission bits.");
}

}  // namespace velmora::platform
