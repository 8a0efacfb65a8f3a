#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/copying.h"
#include "platform/folders.h"
#include "platform/internal.h"
#include "platform/names.h"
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
      // Once an interrupt is being reported, no new file is made.
      const std::lock_guard<std::recursive_mutex> held(internal::TemporaryGate());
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

  // Closes the whole file, which stays under its temporary name until Name; false when the
  // system reports a failure then. While it is open no one else may open or remove it.
  bool Close(DWORD* err) {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) *err = GetLastError();
    return closed;
  }

  // Gives the closed file its target's name; with replace an existing file there is replaced,
  // otherwise it stays and naming fails.
  bool Name(const std::string& target, bool replace, DWORD* err) {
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

// Opens path for reading when it is a regular file itself (no folder, link or device); otherwise
// INVALID_HANDLE_VALUE, with *passed saying why it is passed over, or with *passed Copied and
// *err set when opening it failed for another reason.
HANDLE OpenSideFile(const std::string& path, CopyResult* passed, DWORD* err) {
  *passed = CopyResult::Copied;
  const std::wstring wide = windows::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *err = GetLastError();
    if (*err == ERROR_FILE_NOT_FOUND || *err == ERROR_PATH_NOT_FOUND) *passed = CopyResult::Gone;
    if (*err == ERROR_ACCESS_DENIED) *passed = CopyResult::NotAllowed;
    return INVALID_HANDLE_VALUE;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *passed = CopyResult::Link;
    return INVALID_HANDLE_VALUE;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *passed = CopyResult::NotRegular;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE in = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    *err = GetLastError();
    if (*err == ERROR_FILE_NOT_FOUND || *err == ERROR_PATH_NOT_FOUND) *passed = CopyResult::Gone;
    if (*err == ERROR_ACCESS_DENIED) *passed = CopyResult::NotAllowed;
  }
  return in;
}

// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};

}  // namespace

Result<bool> MakeFilesTogether(const std::string& path, const PieceSource* produce, int,
                               std::vector<FileCopy>& copies, TemporaryNamer temporary,
                               const NamingStep& step, uint64_t) {
  // New files here take the system's default permissions; there are no bits to set.
  DWORD err = 0;
  NewFile written;
  if (produce != nullptr) {
    if (!written.Open(path, temporary, &err))
      return internal::CannotCreate(path, Reason(err), windows::Shortage(err));
    bool whole = true;
    try {
      if (!(*produce)([&written, &err](std::string_view piece) {
            if (!written.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
          })) {
        return false;  // the file goes unnamed, and no copy is made
      }
    } catch (const PieceNotWritten&) {
      whole = false;
    }
    if (!whole) return internal::CannotCreate(path, Reason(err), windows::Shortage(err));
  }
  std::vector<std::unique_ptr<NewFile>> made(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    FileCopy& copy = copies[i];
    // An existing target is left alone: nothing is copied for it.
    if (GetFileAttributesW(windows::WidePath(copy.to).c_str()) != INVALID_FILE_ATTRIBUTES) {
      copy.result = CopyResult::TargetThere;
      continue;
    }
    const windows::OwnedHandle in(OpenSideFile(copy.from, &copy.result, &err));
    if (!in.valid()) {
      if (copy.result != CopyResult::Copied) continue;
      return internal::CannotOpen(copy.from, Reason(err), windows::Shortage(err));
    }
    made[i] = std::make_unique<NewFile>();
    NewFile& file = *made[i];
    if (!file.Open(copy.to, temporary, &err) || !CopyData(in.handle, file.handle(), &err)) {
      return internal::CannotCreate(copy.to, Reason(err), windows::Shortage(err));
    }
  }

  // The one step that gives them their names: the copies first, since they replace nothing and
  // can be taken back, then the written file.
  const std::lock_guard<std::recursive_mutex> held(internal::TemporaryGate());
  // Once an interrupt was taken, nothing more is named: the process is ending.
  if (internal::Interrupted()) internal::GiveWayToTheEnd();
  if (step.before) step.before();
  std::vector<std::size_t> named;
  const auto take_back = [&] {
    for (std::size_t i : named) internal::RemovePath(copies[i].to.c_str());
  };
  // Each stays open, and so cannot be removed as abandoned, until just before it is named.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!made[i]) continue;
    if (made[i]->Close(&err) && made[i]->Name(copies[i].to, false, &err)) {
      named.push_back(i);
      continue;
    }
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
      copies[i].result = CopyResult::TargetThere;
      made[i].reset();
      continue;
    }
    take_back();
    return internal::CannotCreate(copies[i].to, Reason(err), windows::Shortage(err));
  }
  if (produce != nullptr && !(written.Close(&err) && written.Name(path, true, &err))) {
    take_back();
    return internal::CannotCreate(path, Reason(err), windows::Shortage(err));
  }
  if (step.after) {
    std::vector<std::string> paths;
    if (produce != nullptr) paths.push_back(path);
    for (std::size_t i : named) paths.push_back(copies[i].to);
    step.after(paths);
  }
  return true;
}

int RemoveAbandonedTemporaries(const std::string& folder,
                               const std::function<bool(const std::string& name)>& ours) {
  // A temporary file is open without sharing while its writer makes it, and a file open so cannot
  // be deleted: what can be was left by a writer that is gone.
  std::vector<std::string> names;
  for (const FolderEntry& entry : ListFolder(folder.empty() ? "." : folder).value_or({})) {
    if (entry.kind == FolderEntry::Kind::File && ours(entry.name)) names.push_back(entry.name);
  }
  int removed = 0;
  for (const std::string& name : names) {
    if (internal::RemovePath(JoinPath(folder, name).c_str()) == 0) ++removed;
  }
  return removed;
}

CopyResult CopyableFile(const std::string& path) {
  CopyResult passed = CopyResult::Copied;
  DWORD err = 0;
  const windows::OwnedHandle in(OpenSideFile(path, &passed, &err));
  return passed;
}

// A replaced file is gone once the new one has its name.
ReplacedFilesRemovedBeside::ReplacedFilesRemovedBeside(WorkingThreads& threads)
    : threads_(threads) {}
ReplacedFilesRemovedBeside::~ReplacedFilesRemovedBeside() {}
void WaitForReplacedFiles() {}

}  // namespace velmora::platform
