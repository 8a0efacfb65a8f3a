#include "batch/file_record.h"

#include <new>
#include <utility>

#include "core/save.h"
#include "core/text.h"

namespace velmora {
namespace {

int32_t PlusCount(int32_t count, int32_t more) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(more));
}

// Keeps every call the converter makes to the user, and every save it asks for, as steps.
class Recorder : public BatchUi, public SaveRecorder {
 public:
  Recorder(FileRecord& record, const BatchState& state) : record_(record), state_(state) {}

  void ShowNote(const std::string& text) override { Add(Step::Kind::Note).text = text; }
  void ShowError(const std::string& text, const std::string& caption) override {
    Step& step = Add(Step::Kind::Error);
    step.text = text;
    step.caption = caption;
  }
  bool AskOkCancel(const std::string&, const std::string&) override {
    // Only the batch itself knows the answer; the file is converted again in its turn.
    record_.replayable = false;
    return false;
  }
  void SetStatus(const std::string& text) override {
    Step& step = Add(Step::Kind::Status);
    step.text = text;
    // The converters show the batch's count, of which this file knows only its own part.
    step.shows_count = text == Decimal(state_.ReplaceCount) + " replaced";
  }
  void SetBusy(bool on) override { Add(Step::Kind::Busy).on = on; }

  void RecordSave(const std::string& sourcePath, ByteBuffer bytes) override {
    Step& step = Add(Step::Kind::Save);
    step.text = sourcePath;
    step.bytes = std::move(bytes);
  }

  void RecordSave(const std::string& sourcePath, OutputPieces pieces) override {
    Step& step = Add(Step::Kind::Save);
    step.text = sourcePath;
    step.pieces = std::move(pieces);
  }

  void RecordSave(const std::string& sourcePath, const ComposeOutput& compose) override {
    Step& step = Add(Step::Kind::Save);
    step.text = sourcePath;
    // The batch composes the bytes only once the user agreed; whatever composing throws waits for
    // that moment too.
    try {
      const std::string_view bytes = compose();
      step.bytes = ByteBuffer(std::string(bytes));
    } catch (const std::bad_alloc&) {
      record_.replayable = false;
    } catch (...) {
      step.compose_failure = std::current_exception();
    }
  }

 private:
  using Step = FileRecord::Step;
  Step& Add(Step::Kind kind) {
    record_.steps.emplace_back();
    Step& step = record_.steps.back();
    step.kind = kind;
    step.replaced = state_.ReplaceCount;
    return step;
  }

  FileRecord& record_;
  const BatchState& state_;
};

// Reads through to the batch's store, noting what was read and how it looked; anything else a
// converter might do to files belongs to the batch itself.
class ReadingStore : public FileStore {
 public:
  ReadingStore(FileRecord& record, FileStore& files, ReadGate* gate)
      : record_(record), files_(files), gate_(gate) {}

  std::string ReadFile(const std::string& path) override {
    BeforeRead(path);
    std::string bytes = files_.ReadFile(path);
    if (gate_ != nullptr) gate_->AfterRead(bytes);
    return bytes;
  }
  ByteBuffer ReadBuffer(const std::string& path) override {
    BeforeRead(path);
    ByteBuffer bytes = files_.ReadBuffer(path);
    if (gate_ != nullptr) gate_->AfterRead(bytes.view());
    return bytes;
  }
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override {
    BeforeRead(path);
    std::shared_ptr<const platform::MappedFile> mapped = files_.MapFile(path);
    // Not mapped: the converter reads the file instead, and that read is the one noted.
    if (mapped == nullptr) record_.reads.pop_back();
    return mapped;
  }
  bool IsFile(const std::string& path) override {
    record_.replayable = false;
    return files_.IsFile(path);
  }
  void ReplaceFile(const std::string&, std::string_view) override { record_.replayable = false; }
  bool CopyNewFile(const std::string&, const std::string&) override {
    record_.replayable = false;
    return false;
  }
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override {
    return files_.StampOf(path);
  }
  std::string SameFileKey(const std::string& path) override { return files_.SameFileKey(path); }

 private:
  void BeforeRead(const std::string& path) {
    FileRecord::Read read{path, files_.StampOf(path)};
    record_.reads.push_back(read);
    if (gate_ != nullptr) gate_->BeforeRead(read.stamp);
  }

  FileRecord& record_;
  FileStore& files_;
  ReadGate* gate_;
};

}  // namespace

uint64_t FileRecord::HeldBytes() const {
  uint64_t held = sizeof(FileRecord);
  for (const Step& step : steps) {
    held += sizeof(Step) + step.text.capacity() + step.caption.capacity() + step.bytes.size() +
            step.pieces.held;
  }
  return held;
}

FileRecord RecordConversion(ConvertOp convert, const std::string& path, const ReplaceTables& tables,
                            FileStore& files, ReadGate* gate) {
  FileRecord record;
  BatchState state;
  Recorder recorder(record, state);
  ReadingStore store(record, files, gate);
  BatchContext ctx{recorder, state, tables, store};
  ctx.recorder = &recorder;
  try {
    convert(ctx, path);
  } catch (const std::bad_alloc&) {
    // Short of memory only because other files were converted at the same time, perhaps.
    record.replayable = false;
  } catch (...) {
    record.failure = std::current_exception();
  }
  record.replaced = state.ReplaceCount;
  return record;
}

bool StillCurrent(const FileRecord& record, FileStore& files) {
  for (const FileRecord::Read& read : record.reads) {
    if (files.StampOf(read.path) != read.stamp) return false;
  }
  return true;
}

void ReplayRecord(BatchContext& ctx, FileRecord& record) {
  const int32_t before = ctx.state.ReplaceCount;
  for (FileRecord::Step& step : record.steps) {
    ctx.state.ReplaceCount = PlusCount(before, step.replaced);
    switch (step.kind) {
      case FileRecord::Step::Kind::Note: ctx.ui.ShowNote(step.text); break;
      case FileRecord::Step::Kind::Error: ctx.ui.ShowError(step.text, step.caption); break;
      case FileRecord::Step::Kind::Status:
        ctx.ui.SetStatus(step.shows_count ? Decimal(ctx.state.ReplaceCount) + " replaced"
                                          : step.text);
        break;
      case FileRecord::Step::Kind::Busy: ctx.ui.SetBusy(step.on); break;
      case FileRecord::Step::Kind::Save:
        if (step.pieces.produce) {
          FinishSave(ctx, step.text, std::move(step.pieces));
          step.pieces = OutputPieces();
          break;
        }
        FinishSave(ctx, step.text, [&step]() -> std::string_view {
          if (step.compose_failure) std::rethrow_exception(step.compose_failure);
          return step.bytes.view();
        });
        step.bytes = ByteBuffer();
        break;
    }
  }
  ctx.state.ReplaceCount = PlusCount(before, record.replaced);
  if (record.failure) std::rethrow_exception(record.failure);
}

}  // namespace velmora
