#pragma once
// Writing and copying files so that they appear whole or not at all.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/thread_pool.h"

namespace velmora::platform {

// Where a file written by WriteFileWhole or CopyToNewFile stands while it is not whole yet: a
// name beside its target, asked for again if taken.
using TemporaryNamer = std::string (*)(const std::string& target);

// Writes bytes as the whole new content of path, replacing what is there. The content goes to a
// new file that becomes path only once it is complete: an unnamed one where the system and the
// file system allow (nothing is left even after a hard kill), else one under a temporary name,
// created exclusively and removed on failure or interrupt. mode is the new file's permission
// bits (-1: the system's default). On failure path is as it was, and the failure names it:
// "Cannot create file. <reason>". Where the file system can, a file at path is swapped with the
// new one and then removed; while a ReplacedFilesRemovedBeside is alive, that removal runs beside
// the caller, the old file staying under a temporary name until then (an interrupt removes it too).
Result<void> WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                            TemporaryNamer temporary);

// Hands the pieces of a file's content, in order, to write; false when it cannot make them all
// (what they are made from is gone), and nothing is to be written then.
using PieceWrite = std::function<void(std::string_view)>;
using PieceSource = std::function<bool(const PieceWrite&)>;

// WriteFileWhole for content given in pieces: produce hands them to the file as it makes them. It
// may be called once more from the start when the system makes the first new file unusable. True
// when written; false when produce gave up, which leaves path as it was and no stray file, as does
// what produce throws (it goes on to the caller).
Result<bool> WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int mode,
                                    TemporaryNamer temporary);

// What became of one copy: made, or why it was passed over. A copy that could not be made for
// any other reason (no space, no descriptors, an I/O error) is a failure instead.
enum class CopyResult {
  Copied,
  TargetThere,  // something is at the target already; it is left as it is
  NotAllowed,   // the source may not be read (permission denied)
  Link,         // the source is a symbolic link, which is never followed
  NotRegular,   // the source is no regular file (a folder, a device, a pipe)
  Gone,         // nothing is at the source
};

// A copy made alongside a written file: from, a regular file itself, to a new file to, never
// replacing anything there; the copy takes the permission bits of from. result says what became
// of it.
struct FileCopy {
  std::string from;
  std::string to;
  CopyResult result = CopyResult::Copied;
};

// What runs in the step that gives new files their names, with interrupts held off, so that an
// interrupt comes either before it (none of the files is left) or after it (all of them are
// there). Both must be quick.
struct NamingStep {
  // Runs first (a test pauses there to aim a signal at the step).
  std::function<void()> before;
  // Runs once the files have their names, with the paths named: the written file (when there is
  // one) and then the copies made, in order.
  std::function<void(const std::vector<std::string>& named)> after;
};

// Makes the file path from produce (none: only the copies) and the copies, each whole under a
// temporary name or unnamed first, and then gives them all their names in one step: the copies
// first, never over anything (a copy whose target appeared meanwhile is passed over as
// TargetThere), then path, replacing what is there as WriteFileWhole does. A copy whose source is
// not there, may not be read or is no regular file itself is passed over and said so in its
// result. Any failure leaves none of them and no stray file, and names the file: the copy's
// source when it cannot be opened ("Cannot open file. ..."), else the file being made ("Cannot
// create file. ..."). produce may be called once more from the start, as with
// WriteFileWholeInPieces, and what it throws goes on to the caller with nothing left. True when
// made; false when produce gave up, which leaves nothing either and makes no copy. size is how
// many bytes produce comes to when known (0: not known): a big file's room on the disk is then
// set aside before it is written, where the file system can, which spares it the work of finding
// room as the pieces come; the file still ends where its pieces end.
Result<bool> MakeFilesTogether(const std::string& path, const PieceSource* produce, int mode,
                               std::vector<FileCopy>& copies, TemporaryNamer temporary,
                               const NamingStep& step = {}, uint64_t size = 0);

// Copies from to a new file to, as MakeFilesTogether copies: what became of it, or the failure.
Result<CopyResult> CopyToNewFile(const std::string& from, const std::string& to,
                                 TemporaryNamer temporary);

// What CopyToNewFile would make of from with nothing at the target: Copied when it is a regular
// file itself that opens for reading, else why it would be passed over. A failure to open it for
// another reason (no descriptors) is not foreseen: Copied.
CopyResult CopyableFile(const std::string& path);

// Removes the files in folder that are temporary files of ours (ours says which names are: a new
// file's, made whole under such a name by the calls above) and that nobody holds. Their writer
// holds each locked until it has its name, so one nobody holds was left by a process that ended
// without removing it (kill -9, a power cut): a file under way, or an old output swapped out to be
// removed. A file it cannot tell about (one it may not open, on a file system without such locks)
// is left alone. Yields how many it removed.
int RemoveAbandonedTemporaries(const std::string& folder,
                               const std::function<bool(const std::string& name)>& ours);

// Whether new files may be written unnamed until they are whole. On by default; tests turn it
// off to exercise the named temporary file that other file systems get.
void UseUnnamedTemporaries(bool on);

// While one is alive, the files that WriteFileWhole replaces are removed beside its callers, by a
// thread that works only while it holds one of threads (and of every other such run's threads),
// taken in turn; the last one to go waits until they are gone, so the thread that makes it must
// hold none of threads then. A batch holds one.
class ReplacedFilesRemovedBeside {
 public:
  explicit ReplacedFilesRemovedBeside(WorkingThreads& threads);
  ~ReplacedFilesRemovedBeside();
  ReplacedFilesRemovedBeside(const ReplacedFilesRemovedBeside&) = delete;
  ReplacedFilesRemovedBeside& operator=(const ReplacedFilesRemovedBeside&) = delete;

 private:
  WorkingThreads& threads_;
};
// Returns once every file that WriteFileWhole replaced so far is removed. A thread that holds one
// of a run's threads gives it back while it waits (WaitingThread).
void WaitForReplacedFiles();

// A short random suffix for temporary names.
std::string RandomSuffix();

}  // namespace velmora::platform
