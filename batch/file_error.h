#pragma once
// What went wrong with one file of a batch: the one value every front end hears it by, and acts
// on by its kind. A converter's failure travels as an exception (core/failure.h) until the
// driver is done with the file; there it becomes this.

#include <string>

#include "core/failure.h"

namespace velmora {

struct FileError {
  enum class Kind {
    Refused,    // not converted, and a note said why (or nothing did); the batch goes on
    Cancelled,  // the question answered with Cancel, so it was not saved; the batch goes on
    Failed,     // it could not be read or written, its data is damaged, memory ran out: the batch
                // ends there unless it keeps going, and the front end shows Message()
  };
  Kind kind = Kind::Failed;
  // The file it is about: for a refusal and a question the map itself; for a failure the file
  // the failure happened to, which may be another (an output, a folder, "standard output").
  std::string path;
  // Refused: the first note or error shown about the map (empty when none was); cancelled: the
  // question's caption; failed: what went wrong, without the path ("Cannot open file. ...").
  std::string what;

  // What the user is told: a failure as "PATH: what" (what alone when it names no file); a
  // refusal's note and a question's caption as they are.
  std::string Message() const {
    if (kind != Kind::Failed || path.empty()) return what;
    return path + ": " + what;
  }
};

// A failure as the error it is for the file it ended.
inline FileError FailedWith(const Failure& failure) {
  return FileError{FileError::Kind::Failed, failure.path(), failure.problem()};
}

// Inside a catch block only: what is being handled, as a failure. A Failure keeps its file; any
// other exception is its what() alone, and what is no exception at all has no words.
FileError CurrentFailure();

// The word a report gives the kind: "refused", "cancelled" or "failed".
inline const char* KindName(FileError::Kind kind) {
  switch (kind) {
    case FileError::Kind::Refused: return "refused";
    case FileError::Kind::Cancelled: return "cancelled";
    case FileError::Kind::Failed: return "failed";
  }
  return "failed";
}

}  // namespace velmora
