#pragma once
// What the sources of platform/ share among themselves; nothing outside this folder includes
// it. Each function here has one definition, portable or in the source of each system.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace velmora::platform::internal {

// "Cannot open file. <reason>", naming path; shortage: for want of open files or memory.
inline Error CannotOpen(const std::string& path, const std::string& reason, bool shortage = false) {
  return Error(path, "Cannot open file. " + reason, shortage);
}
// "Cannot create file. <reason>", naming path.
inline Error CannotCreate(const std::string& path, const std::string& reason,
                          bool shortage = false) {
  return Error(path, "Cannot create file. " + reason, shortage);
}

// What the sources throw among themselves to leave a call in the middle (a file that cannot be
// read further); the call of the headers that meets it gives it back as its Error, and it never
// leaves this folder.
struct Thrown {
  Error error;
};

// Throw "Cannot open file. <reason>" and "Error reading file. <reason>", naming path, as Thrown.
[[noreturn]] void ThrowOpenError(const std::string& path, const std::string& reason,
                                 bool shortage = false);
[[noreturn]] void ThrowReadError(const std::string& path, const std::string& reason,
                                 bool shortage = false);

// A regular file open for reading, closed when it goes (the system's files source).
class ReadingFile {
 public:
  // Opens path when it is a regular file and takes the size it has now; throws Thrown naming
  // path otherwise, or when the file is too large to be held in memory.
  explicit ReadingFile(const std::string& path);
  ~ReadingFile();
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

  std::size_t size() const { return size_; }
  // Reads into buf until it is full or the file ends; the number of bytes read. Throws Thrown
  // naming the path when the system fails to read.
  std::size_t ReadUpTo(char* buf, std::size_t n);

 private:
  std::intptr_t handle_;  // the system's descriptor or handle
  std::size_t size_ = 0;
  std::string path_;
};

// The temporary files in progress (temporaries.cpp), for the interrupt handler to remove: fixed
// slots, so that neither recording nor reading one allocates or locks. RecordTemporary gives the
// slot, or -1 when none is free; ForgetTemporary(-1) does nothing.
int RecordTemporary(const std::string& path);
void ForgetTemporary(int slot);
// Whether new files may be unnamed until whole (UseUnnamedTemporaries).
bool UnnamedTemporaries();

// Removes the file at path; 0 when removed. Safe inside a signal handler (the system's copying
// source).
int RemovePath(const char* path);

// Held while a temporary file is recorded and made, and while a new file is published. Once an
// interrupt is being reported (InstallInterruptReport) the reporting thread keeps it, so no other
// thread makes or publishes a file that the end of the process would leave behind or cut off:
// they wait there for that end.
std::recursive_mutex& TemporaryGate();

// Set, once and for good, the moment an interrupt is taken (safe inside a signal handler): a step
// that would name new files then gives way to the end of the process instead (GiveWayToTheEnd),
// so that a map whose files were not named yet leaves none. Interrupted() is false on the thread
// that reports the interrupt (MarkReporting), which writes files of its own.
void MarkInterrupted();
void MarkReporting();
bool Interrupted();
// Gives the temporary gate back (held once by the caller) and waits for the process to end.
[[noreturn]] void GiveWayToTheEnd();

// The program's name for the interrupt line (InstallInterruptCleanup).
void SetProgramName(const char* program);
const char* ProgramName();

// The interrupt line, "<program>: <what>" and a line break, put into line (cut short to fit);
// its length. Safe inside a signal handler: the caller writes it to stderr in one write, so
// that it is not broken up by what else reaches stderr.
constexpr std::size_t kInterruptLineSize = 256;
std::size_t InterruptLine(const char* what, char (&line)[kInterruptLineSize]);

// What the interrupt line says of signal sig.
const char* SignalWords(int sig);

}  // namespace velmora::platform::internal
