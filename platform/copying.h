#pragma once
// Writing and copying files so that they appear whole or not at all.

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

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

// Copies from, which must be a regular file itself (a link is not followed), to a new file to,
// in chunks and never replacing anything at to; the copy takes the permission bits of from and
// appears whole or not at all, as with WriteFileWhole. The failure names from when it cannot be
// read ("Cannot open file. ..."), to otherwise ("Cannot create file. ...").
Result<void> CopyToNewFile(const std::string& from, const std::string& to,
                           TemporaryNamer temporary);

// Whether CopyToNewFile could read from: a regular file itself that opens for reading.
bool IsCopyableFile(const std::string& path);

// Whether new files may be written unnamed until they are whole. On by default; tests turn it
// off to exercise the named temporary file that other file systems get.
void UseUnnamedTemporaries(bool on);

// While one is alive, the files that WriteFileWhole replaces are removed beside its callers; the
// last one to go waits until they are gone. A batch holds one.
class ReplacedFilesRemovedBeside {
 public:
  ReplacedFilesRemovedBeside();
  ~ReplacedFilesRemovedBeside();
  ReplacedFilesRemovedBeside(const ReplacedFilesRemovedBeside&) = delete;
  ReplacedFilesRemovedBeside& operator=(const ReplacedFilesRemovedBeside&) = delete;
};
// Returns once every file that WriteFileWhole replaced so far is removed.
void WaitForReplacedFiles();

// A short random suffix for temporary names.
std::string RandomSuffix();

}  // namespace velmora::platform
