#pragma once
// What became of one file in its converter: the value a converter returns. A converter only reads;
// the batch driver shows what the value says, raises the batch's count, saves the output and
// shows the status, in the file's turn. The value may be made then or ahead of it on another
// thread: it is the same value either way, so the batch shows and writes the same.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/explanation.h"
#include "core/file_store.h"
#include "core/output.h"
#include "core/tables.h"

namespace velmora {

// A box a conversion shows the user, in order.
struct Shown {
  enum class Kind { Note, Error };
  Kind kind = Kind::Note;
  std::string text;
  std::string caption;  // an error's
  bool operator==(const Shown& o) const {
    return kind == o.kind && text == o.text && caption == o.caption;
  }
};

// A file a conversion read, with what tells later whether its bytes are still the file's.
struct FileRead {
  std::string path;
  std::optional<platform::FileStamp> stamp;  // as it was just before the read
};

struct Conversion {
  // The notes and errors to show, in order, before anything else of the file.
  std::vector<Shown> shown;
  // The ids it replaced.
  int64_t replaced = 0;
  // The output to save; none when the map was refused (or the conversion failed).
  std::optional<Output> output;
  // What ended the conversion (an unreadable file, damaged data, no memory): raised after the
  // boxes above, in the file's turn, before anything is asked. A failure met composing an output
  // that is raised only once the user agreed to save it is the output's (Output::Failed).
  std::exception_ptr failure;
  // The files it read.
  std::vector<FileRead> reads;
  // Why the map was refused, or what changed in it.
  Explanation explanation;

  void Note(std::string text);
  void Error(std::string text, std::string caption);
  // The memory the value holds while it waits for its file's turn.
  uint64_t HeldBytes() const;
};

// Told about each read a conversion makes, before and after it; may wait (to keep the memory of
// the files converted ahead in bounds). False gives the conversion up (it is no longer wanted):
// the reader then gives it no more bytes, and its value is dropped.
class ReadGate {
 public:
  virtual ~ReadGate() = default;
  virtual bool BeforeRead(const std::optional<platform::FileStamp>& stamp) = 0;
  virtual bool AfterRead(std::string_view bytes) = 0;
};

// The one input of a conversion, read through the batch's store; every read is noted.
class InputReader {
 public:
  // may_map: whether Map may give a mapping (false: the file is read, as it is now); threads: what
  // the conversion may work on at once, its own thread included.
  InputReader(FileStore& files, std::string path, ReadGate* gate = nullptr, bool may_map = true,
              ThreadShare threads = ThreadShare())
      : files_(files), path_(std::move(path)), gate_(gate), may_map_(may_map), threads_(threads) {}
  const std::string& path() const { return path_; }
  // The threads a converter hands to its work on several threads (ParallelFor's share).
  ThreadShare threads() const { return threads_; }
  // The whole file, in a buffer the converter may change in place; empty once the gate gave the
  // conversion up.
  ByteBuffer Read();
  // The file mapped for reading, or null when the store gives no mapping (read it then) or the
  // gate gave the conversion up.
  std::shared_ptr<const platform::MappedFile> Map();
  std::vector<FileRead>& reads() { return reads_; }

 private:
  // Notes the read; false when the gate gives the conversion up.
  bool BeforeRead();

  FileStore& files_;
  std::string path_;
  ReadGate* gate_;
  bool may_map_;
  ThreadShare threads_;
  bool given_up_ = false;
  std::vector<FileRead> reads_;
};

// A converter: the value of converting the file input reads, with tables. It may throw; the
// batch then takes what it threw as the conversion's failure.
using ConvertFn = Conversion (*)(InputReader& input, const ReplaceTables& tables);

}  // namespace velmora
