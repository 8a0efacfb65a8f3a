#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/copying.h"
#include "core/platform/internal.h"
#include "core/platform/windows_internal.h"

namespace velmora::platform {

namespace internal {
int RemovePath(const char* path) {
  return DeleteFileA(path) ? 0 : -1;
}
}  // namespace internal

namespace {

using internal::ForgetTemporary;
using internal::RecordTemporary;
using windows::CloseFd;
using windows::IoResult;
using windows::ReadSome;
using windows::Reason;
using windows::WriteSome;

int OpenExclusive(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// A new file on its way to its target under a temporary name; removed unless published.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { Discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  bool Open(const std::string& target, TemporaryNamer temporary, int* err) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      temp_ = temporary(target);
      // Recorded before it exists: another thread may take the signal meanwhile.
      slot_ = RecordTemporary(temp_);
      fd_ = OpenExclusive(temp_.c_str());
      if (fd_ >= 0) return true;
      *err = errno;
      ForgetTemporary(slot_);
      slot_ = -1;
      temp_.clear();
      if (*err != EEXIST) return false;
    }
    return false;
  }

  bool Write(const char* data, std::size_t size, int* err) {
    for (std::size_t done = 0; done < size;) {
      const IoResult n = WriteSome(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *err = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Gives the whole file its target's name; with replace an existing file there is replaced,
  // otherwise it stays and publishing fails with EEXIST.
  bool Publish(const std::string& target, bool replace, int* err) {
    if (CloseFd(fd_) != 0) {
      fd_ = -1;
      *err = errno;
      return false;
    }
    fd_ = -1;
    if (!MoveFileExA(temp_.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      *err = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                           : EACCES;
      return false;
    }
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
  }

  void Discard() {
    if (fd_ >= 0) CloseFd(fd_);
    fd_ = -1;
    if (!temp_.empty()) internal::RemovePath(temp_.c_str());
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
  }

 private:
  int fd_ = -1;
  std::string temp_;
  int slot_ = -1;
};

// Copies the whole of in to out from in's start, in chunks.
bool CopyData(int in, int out, int* err) {
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const IoResult n = ReadSome(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) return true;
    for (IoResult done = 0; done < n;) {
      const IoResult w = WriteSome(out, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *err = w < 0 ? errno : ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

int OpenSideFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    errno = ENOENT;
    return -1;
  }
  return windows::OpenForRead(path);
}

// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                    TemporaryNamer temporary, std::string* error) {
  return WriteFileWholeInPieces(
      path, [bytes](const PieceWrite& write) { write(bytes); }, mode, temporary, error);
}

bool WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int,
                            TemporaryNamer temporary, std::string* error) {
  // New files here take the system's default permissions; there are no bits to set.
  int err = 0;
  NewFile file;
  if (file.Open(path, temporary, &err)) {
    bool written = true;
    try {
      produce([&file, &err](std::string_view piece) {
        if (!file.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
      });
    } catch (const PieceNotWritten&) {
      written = false;
    }
    if (written && file.Publish(path, true, &err)) return true;
  }
  if (error) *error = Reason(err);
  return false;
}

bool CopyToNewFile(const std::string& from, const std::string& to, TemporaryNamer temporary,
                   std::string* error) {
  int err = 0;
  const int in = OpenSideFile(from.c_str());
  if (in < 0) {
    if (error) *error = Reason(errno);
    return false;
  }
  NewFile file;
  const bool copied = file.Open(to, temporary, &err) && CopyData(in, file.fd(), &err) &&
                      file.Publish(to, false, &err);
  CloseFd(in);
  if (copied) return true;
  if (error) *error = Reason(err);
  return false;
}

bool IsCopyableFile(const std::string& path) {
  const int fd = OpenSideFile(path.c_str());
  if (fd < 0) return false;
  CloseFd(fd);
  return true;
}

// A replaced file is gone once the new one has its name.
ReplacedFilesRemovedBeside::ReplacedFilesRemovedBeside() {}
ReplacedFilesRemovedBeside::~ReplacedFilesRemovedBeside() {}
void WaitForReplacedFiles() {}

void RemoveFile(const std::string& path) {
  std::remove(path.c_str());
}

}  // namespace velmora::platform
