// Reading a file whole, the same on every system over internal::ReadingFile.
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/mapping.h"

namespace velmora::platform {
namespace {

using internal::ReadingFile;

// Asks place for a buffer of the size taken at opening, fills it, and hands what lies beyond to
// more in pieces. place is called once, before any byte is read, even for size 0.
std::size_t ReadWholeInto(const std::string& path, const std::function<char*(std::size_t)>& place,
                          const std::function<void(std::string_view)>& more) {
  ReadingFile file(path);
  const std::size_t size = file.size();
  char* into = nullptr;
  try {
    into = place(size);
  } catch (const std::bad_alloc&) {
    internal::ThrowReadError(path,
                             "Not enough memory to hold its " + std::to_string(size) + " bytes.");
  }
  const std::size_t read = file.ReadUpTo(into, size);
  // The file ended early: just the first read bytes of the buffer were filled.
  if (read < size) return read;
  // The file grew since its size was taken (or reports none): the rest, as it comes.
  char chunk[1 << 16];
  for (;;) {
    const std::size_t n = file.ReadUpTo(chunk, sizeof chunk);
    if (n > 0) more(std::string_view(chunk, n));
    // A chunk not filled marks the end: 70000 further bytes come as 65536 and then 4464.
    if (n < sizeof chunk) return read;
  }
}

}  // namespace

Result<std::size_t> ReadWholeFileInto(const std::string& path,
                                      const std::function<char*(std::size_t)>& place,
                                      const std::function<void(std::string_view)>& more) {
  try {
    // Only Thrown becomes an error result. A bad_alloc out of more is past the inner try and
    // leaves as an exception.
    return ReadWholeInto(path, place, more);
  } catch (const internal::Thrown& thrown) {
    return thrown.error;
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::string data;
  const Result<std::size_t> read = ReadWholeFileInto(
      path,
      [&data](std::size_t size) {
        data.resize(size);
        // This pointer stays good during the read because data is not appended to until the buffer
        // has been filled.
        return &data[0];
      },
      [&data](std::string_view rest) { data.append(rest); });
  if (!read) return read.error();
  if (*read < data.size()) data.resize(*read);
  return data;
}

bool MappedFile::Unchanged() const {
  // Stamped again by path, so another file put under the same name shows up too; a stamp that
  // cannot be taken counts as changed.
  const Result<FileStamp> now = StampFile(path_);
  return now && *now == stamp_;
}

}  // namespace velmora::platform
