// Reading a file whole, the same on every system over internal::ReadingFile.
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/mapping.h"

namespace velmora::platform {
namespace {

using internal::ReadingFile;

[[noreturn]] void ThrowNoMemory(const std::string& path, std::size_t size) {
  internal::ThrowReadError(path,
                           "Not enough memory to hold its " + std::to_string(size) + " bytes.");
}

// Appends what is left of the file, for files that grew since their size was taken (or that
// report none).
void AppendRest(ReadingFile& file, std::string& data) {
  char chunk[1 << 16];
  for (;;) {
    const std::size_t n = file.ReadUpTo(chunk, sizeof chunk);
    data.append(chunk, n);
    if (n < sizeof chunk) return;
  }
}

std::string ReadWhole(const std::string& path) {
  ReadingFile file(path);
  const std::size_t size = file.size();
  std::string data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(path, size);
  }
  data.resize(file.ReadUpTo(&data[0], data.size()));
  if (data.size() == size) AppendRest(file, data);
  return data;
}

ByteBuffer ReadWholeBuffer(const std::string& path) {
  ReadingFile file(path);
  const std::size_t size = file.size();
  ByteBuffer data;
  try {
    data = ByteBuffer::Uninitialized(size, true);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(path, size);
  }
  data.Truncate(file.ReadUpTo(data.data(), data.size()));
  if (data.size() < size) return data;
  std::string rest;
  AppendRest(file, rest);
  if (rest.empty()) return data;
  std::string grown = data.TakeString();
  grown += rest;
  return ByteBuffer(std::move(grown));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  try {
    return ReadWhole(path);
  } catch (const Failure& failure) {
    return failure;
  }
}

Result<ByteBuffer> ReadWholeFileBuffer(const std::string& path) {
  try {
    return ReadWholeBuffer(path);
  } catch (const Failure& failure) {
    return failure;
  }
}

bool MappedFile::Unchanged() const {
  const Result<FileStamp> now = StampFile(path_);
  return now && *now == stamp_;
}

}  // namespace velmora::platform
