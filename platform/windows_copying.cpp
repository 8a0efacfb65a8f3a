#include <windows.h>

#include <string>
#include <vector>

#include "platform/copying.h"
#include "platform/internal.h"
#include "platform/windows_internal.h"

namespace velmora::platform {

namespace internal {
int RemovePath(const char* path) {
  return DeleteFileW(windows::WidePath(path).c_str()) ? 0 : -1;
}
}  // namespace internal

namespace {

using internal::ForgetTemporary;
using internal::RecordTemporary;
using windows::Reason;

// A new file on its way to its target under a temporary name; removed unless published.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { Discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  HANDLE handle() const { return handle_; }

  bool Open(const std::string& target, TemporaryNamer temporary, DWORD* err) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      temp_ = temporary(target);
      // Recorded before it exists: another thread may take the interrupt meanwhile.
      slot_ = RecordTemporary(temp_);
      handle_ = CreateFileW(windows::WidePath(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return true;
      *err = GetLastError();
      ForgetTemporary(slot_);
      slot_ = -1;
      temp_.clear();
      if (*err != ERROR_FILE_EXISTS && *err != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
  }

  bool Write(const char* data, std::size_t size, DWORD* err) {
    for (std::size_t done = 0; done < size;) {
      const std::size_t ask = size - done > 0x40000000u ? 0x40000000u : size - done;
      DWORD n = 0;
      if (!WriteFile(handle_, data + done, static_cast<DWORD>(ask), &n, nullptr)) {
        *err = GetLastError();
        return false;
      }
      if (n == 0) {
        *err = ERROR_DISK_FULL;
        return false;
      }
      done += n;
    }
    return true;
  }

  // Gives the whole file its target's name; with replace an existing file there is replaced,
  // otherwise it stays and publishing fails.
  bool Publish(const std::string& target, bool replace, DWORD* err) {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) {
      *err = GetLastError();
      return false;
    }
    if (!MoveFileExW(windows::WidePath(temp_).c_str(), windows::WidePath(target).c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      *err = GetLastError();
      return false;
    }
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
  }

  void Discard() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!temp_.empty()) internal::RemovePath(temp_.c_str());
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string temp_;
  int slot_ = -1;
};

// Copies the whole of in to out from in's start, in chunks.
bool CopyData(HANDLE in, HANDLE out, DWORD* err) {
  std::vector<char> chunk(1 << 20);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
      *err = GetLastError();
      return false;
    }
    if (n == 0) return true;
    for (DWORD done = 0; done < n;) {
      DWORD w = 0;
      if (!WriteFile(out, chunk.data() + done, n - done, &w, nullptr)) {
        *err = GetLastError();
        return false;
      }
      if (w == 0) {
        *err = ERROR_DISK_FULL;
        return false;
      }
      done += w;
    }
  }
}

// Opens path for reading when it is a regular file itself (no folder, link or device).
HANDLE OpenSideFile(const std::string& path, DWORD* err) {
  const std::wstring wide = windows::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *err = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE in = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) *err = GetLastError();
  return in;
}

// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};

}  // namespace

Result<void> WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                            TemporaryNamer temporary) {
  const Result<bool> written = WriteFileWholeInPieces(
      path,
      [bytes](const PieceWrite& write) {
        write(bytes);
        return true;
      },
      mode, temporary);
  if (!written) return written.error();
  return {};
}

Result<bool> WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int,
                                    TemporaryNamer temporary) {
  // New files here take the system's default permissions; there are no bits to set.
  DWORD err = 0;
  NewFile file;
  if (file.Open(path, temporary, &err)) {
    bool written = true;
    try {
      if (!produce([&file, &err](std::string_view piece) {
            if (!file.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
          })) {
        return false;  // the file goes unpublished
      }
    } catch (const PieceNotWritten&) {
      written = false;
    }
    if (written && file.Publish(path, true, &err)) return true;
  }
  return internal::CannotCreate(path, Reason(err));
}

Result<void> CopyToNewFile(const std::string& from, const std::string& to,
                           TemporaryNamer temporary) {
  DWORD err = 0;
  const windows::OwnedHandle in(OpenSideFile(from, &err));
  if (!in.valid()) return internal::CannotOpen(from, Reason(err));
  NewFile file;
  if (file.Open(to, temporary, &err) && CopyData(in.handle, file.handle(), &err) &&
      file.Publish(to, false, &err)) {
    return {};
  }
  return internal::CannotCreate(to, Reason(err));
}

bool IsCopyableFile(const std::string& path) {
  DWORD err = 0;
  const windows::OwnedHandle in(OpenSideFile(path, &err));
  return in.valid();
}

// A replaced file is gone once the new one has its name.
ReplacedFilesRemovedBeside::ReplacedFilesRemovedBeside() {}
ReplacedFilesRemovedBeside::~ReplacedFilesRemovedBeside() {}
void WaitForReplacedFiles() {}

}  // namespace velmora::platform
