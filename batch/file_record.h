#pragma once
// One file converted ahead of its turn, off the batch: what its converter showed, how many ids it
// replaced, the save it asked for and the failure that ended it. In the file's turn the record is
// replayed against the batch itself, so the user sees exactly what converting the file then
// would have shown, and the save sequence runs then, with the batch's own count and answers.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/byte_buffer.h"
#include "core/platform.h"
#include "core/save.h"

namespace velmora {

struct FileRecord {
  struct Step {
    enum class Kind { Note, Error, Status, Busy, Save };
    Kind kind = Kind::Note;
    std::string text;     // the note, error or status text; for a save, the input's path
    std::string caption;  // an error's caption
    bool on = false;      // the busy state asked for
    // A status that showed the count: it is shown again with the batch's count.
    bool shows_count = false;
    // The file's own count of replaced ids when the step was made.
    int32_t replaced = 0;
    // A save: the bytes to write, composed ahead (the batch composes them only once the user
    // agreed, so a failure to compose is kept for that moment).
    ByteBuffer bytes;
    std::exception_ptr compose_failure;
    // Or the output in pieces, made only in the file's turn.
    OutputPieces pieces;
  };
  struct Read {
    std::string path;
    std::optional<platform::FileStamp> stamp;  // as it was just before the read
  };

  std::vector<Step> steps;
  std::vector<Read> reads;
  int32_t replaced = 0;  // the file's count when the converter ended
  std::exception_ptr failure;
  // False when the converter did what only the batch itself may do (it asked a question or
  // touched a file other than by reading), or ran short of memory: the file is then converted
  // again in its turn.
  bool replayable = true;

  // The memory the record holds on to while it waits for its turn.
  uint64_t HeldBytes() const;
};

// Told about each read a conversion ahead makes, before and after it; may wait (to keep memory
// in bounds) or throw (to give up the conversion).
class ReadGate {
 public:
  virtual ~ReadGate() = default;
  virtual void BeforeRead(const std::optional<platform::FileStamp>& stamp) = 0;
  virtual void AfterRead(std::string_view bytes) = 0;
};

// Converts path with convert against a recorder of every user call and save, with a batch state
// of its own and the given tables; reads go to files, which must allow reading ahead. Never
// throws: what the converter throws is kept in the record.
FileRecord RecordConversion(ConvertOp convert, const std::string& path, const ReplaceTables& tables,
                            FileStore& files, ReadGate* gate);

// Whether every file the record read is still as it was then.
bool StillCurrent(const FileRecord& record, FileStore& files);

// Makes the file's conversion happen in ctx's batch from its record: the calls it showed in
// order, with ReplaceCount raised by the file's count as it went, the save sequence for its bytes,
// and its failure thrown again where it happened. record must be replayable.
void ReplayRecord(BatchContext& ctx, FileRecord& record);

}  // namespace velmora
