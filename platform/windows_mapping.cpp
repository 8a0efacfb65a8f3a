#include <windows.h>

#include <memory>
#include <new>
#include <string>

#include "platform/internal.h"
#include "platform/mapping.h"
#include "platform/windows_internal.h"

namespace velmora::platform {

MappedFile::~MappedFile() {
  UnmapViewOfFile(data_);
}

Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, std::size_t min_size) {
  const windows::OwnedHandle file(CreateFileW(
      windows::WidePath(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return internal::CannotOpen(path, windows::Reason(GetLastError()));
  windows::FileFacts facts;
  if (!windows::FactsOf(file.handle, &facts)) {
    return internal::CannotOpen(path, windows::Reason(GetLastError()));
  }
  if (!facts.is_disk_file || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return internal::CannotOpen(path, "It is not a regular file.");
  }
  if (facts.size == 0 || facts.size < min_size || facts.size > std::string().max_size() / 2) {
    return Error(path, "Not mapped: its size is outside what is mapped.");
  }
  // The view keeps the mapping, and the mapping the file: both handles may go at once.
  const windows::OwnedHandle mapping(
      CreateFileMappingW(file.handle, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) {
    return Error(path, "Cannot map file. " + windows::Reason(GetLastError()));
  }
  const auto size = static_cast<std::size_t>(facts.size);
  void* const data = MapViewOfFile(mapping.handle, FILE_MAP_READ, 0, 0, size);
  if (data == nullptr) return Error(path, "Cannot map file. " + windows::Reason(GetLastError()));
  FileStamp stamp;
  stamp.device = facts.volume;
  stamp.file = facts.index;
  stamp.size = facts.size;
  stamp.modified = static_cast<int64_t>((uint64_t{facts.written.dwHighDateTime} << 32) |
                                        facts.written.dwLowDateTime);
  try {
    return std::shared_ptr<const MappedFile>(
        std::make_shared<const MappedFile>(static_cast<const char*>(data), size, path, stamp));
  } catch (const std::bad_alloc&) {
    UnmapViewOfFile(data);
    throw;
  }
}

bool CopyFromMapping(void* dst, const void* src, std::size_t n) {
  // The system copies, and says so instead of faulting when a page of the view cannot be read
  // (the file cut short on a server, a read error of the disk).
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), src, dst, n, &copied) != 0 && copied == n;
}

}  // namespace velmora::platform
