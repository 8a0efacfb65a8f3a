#include "batch/batch.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "batch/look_ahead.h"
#include "batch/save.h"
#include "core/converted.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {
namespace {

// The user as one file sees it: everything goes through unchanged, and the first note and the
// last answer are kept to say why nothing was written. A call that fails is remembered: such a
// failure is the front end's, not the file's.
class FileUi : public BatchUi {
 public:
  explicit FileUi(BatchUi& ui) : ui_(ui) {}
  void ShowNote(const std::string& text) override {
    Keep(text);
    Call([&] { ui_.ShowNote(text); });
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    Keep(text);
    Call([&] { ui_.ShowError(text, caption); });
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    bool ok = false;
    Call([&] { ok = ui_.AskOkCancel(text, caption); });
    cancelled_ = !ok;
    if (!ok) question_ = caption;
    return ok;
  }
  void SetStatus(const std::string& text) override {
    Call([&] { ui_.SetStatus(text); });
  }
  void SetBusy(bool on) override {
    Call([&] { ui_.SetBusy(on); });
  }

  bool noted() const { return noted_; }
  const std::string& first_note() const { return first_note_; }
  // Whether the last question was answered with Cancel, and its caption.
  bool cancelled() const { return cancelled_; }
  const std::string& question() const { return question_; }
  bool failed() const { return failed_; }

 private:
  void Keep(const std::string& text) {
    if (!noted_) first_note_ = text;
    noted_ = true;
  }
  template <typename F>
  void Call(const F& call) {
    try {
      call();
    } catch (...) {  // a front end's call: whatever it threw goes on, noted as the user's loss
      failed_ = true;
      throw;
    }
  }
  BatchUi& ui_;
  bool noted_ = false;
  bool cancelled_ = false;
  bool failed_ = false;
  std::string first_note_;
  std::string question_;
};

// The files as one file's conversion sees them: every output and copy made is listed, and
// published hears a map's output and copies the moment they are named.
class FileOutputs : public ForwardingFileStore {
 public:
  FileOutputs(FileStore& inner, Published published)
      : ForwardingFileStore(inner), published_(std::move(published)) {}
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override {
    if (!ForwardingFileStore::WriteOutput(path, output, source)) return false;
    made_.push_back(path);
    return true;
  }
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override {
    CopyOutcome outcome = ForwardingFileStore::CopyNewFile(from, to);
    if (outcome.result == SideFileResult::Copied) made_.push_back(to);
    return outcome;
  }
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published) override {
    return ForwardingFileStore::WriteMap(path, output, source, copies,
                                         [this, &published](const std::vector<std::string>& named) {
                                           made_.insert(made_.end(), named.begin(), named.end());
                                           if (published_) published_(named);
                                           if (published) published(named);
                                         });
  }
  std::vector<std::string>& made() { return made_; }

 private:
  Published published_;
  std::vector<std::string> made_;
};

// Whether the output for path is there, no older than path, with a copy of each side file that
// would be copied, and path's own: an output another map of this batch wrote or keeps as up to
// date came from that map (path, converted, is refused for taking its name). An output kept so is
// path's from then on.
bool IsUpToDate(BatchContext& ctx, const std::string& path) {
  const TargetName target = MakeTargetName(path, ctx.outputDir);
  if (OutputTakenInBatch(ctx, path, target.targetPath)) return false;
  const std::optional<int64_t> output = ctx.files.ModifiedTime(target.targetPath);
  const std::optional<int64_t> input = ctx.files.ModifiedTime(path);
  if (!output || !input || *output < *input) return false;
  if (!SideFileCopiesThere(ctx, path, target)) return false;
  ClaimOutput(ctx, path, target.targetPath);
  return true;
}

// Whether the output for path is there and not to be replaced, and path's own (as for
// IsUpToDate): a name another map of this batch took is refused in the save, as it always is.
bool IsKept(BatchContext& ctx, const std::string& path, std::string* output_name) {
  const std::string target = MakeTargetName(path, ctx.outputDir).targetPath;
  if (OutputTakenInBatch(ctx, path, target) || !ctx.files.IsFile(target)) return false;
  ClaimOutput(ctx, path, target);
  *output_name = FileName(target);
  return true;
}

// The converter the driver hands path to, or nullptr when it refuses it by name or has none.
ConvertFn ConverterFor(const std::string& path) {
  if (HasConvertedPrefix(FileName(path)) || !platform::NameProblem(path).empty()) return nullptr;
  const std::string ext = Extension(path);
  return ext.empty() ? nullptr : FindConverter(LowerCase(ext));
}

std::unique_ptr<LookAhead> StartLookAhead(const BatchContext& ctx,
                                          const std::vector<std::string>& paths,
                                          const BatchOptions& options, WorkingThreads& threads) {
  if (threads.count() <= 1 || !ctx.files.ReadsAhead()) return nullptr;
  std::vector<ConvertFn> converters;
  converters.reserve(paths.size());
  for (const std::string& path : paths) converters.push_back(ConverterFor(path));
  const uint64_t budget =
      options.memory_budget != 0 ? options.memory_budget : DefaultLookAheadMemory();
  return std::make_unique<LookAhead>(ctx, paths, std::move(converters), threads, budget);
}

// Where a file's conversion comes from: made ahead (ahead, at index), or made now.
// threads: what a file made now works on.
struct ConversionSource {
  LookAhead* ahead = nullptr;
  std::size_t index = 0;
  ThreadShare threads;
  Conversion Take(BatchContext& ctx, const std::string& path, ConvertFn convert) const {
    if (ahead != nullptr) return ahead->Take(index, convert, ctx.files);
    return ConvertFile(convert, ctx.files, path, ctx.tables, nullptr, true, threads);
  }
};

// One path of the batch, from the refusal by name to the save. Yields what became of it, or
// nothing when it was not converted (refused, or the question answered with Cancel: the user
// was told which); failures leave as exceptions.
std::optional<FileOutcome> RunFile(BatchContext& ctx, const std::string& path,
                                   const BatchOptions& options, const ConversionSource& source,
                                   FileReport& report) {
  const std::string name = FileName(path);
  if (const std::string problem = platform::NameProblem(path); !problem.empty()) {
    ctx.ui.ShowNote(problem + "\n\n" + path);
    return std::nullopt;
  }
  if (HasConvertedPrefix(name)) {
    ctx.ui.ShowNote("Map already converted !!\n\n" + path);
    report.explanation.refusal = std::string("the file name begins with ") + kConvertedPrefix +
                                 ": it is taken for a converted map";
    return std::nullopt;
  }
  const std::string ext = Extension(path);
  if (ext.empty()) {
    ctx.ui.ShowNote("No Extension !!\n\n" + path);
    report.explanation.refusal = "the file name has no extension";
    return std::nullopt;
  }
  ctx.ui.SetBusy(true);
  const ConvertFn convert = FindConverter(LowerCase(ext));
  if (convert == nullptr) {
    report.passed_over = "no converter for " + ext;
    return FileOutcome::Skipped;
  }
  if (options.update && IsUpToDate(ctx, path)) {
    report.passed_over = "up to date";
    return FileOutcome::UpToDate;
  }
  if (std::string output; !options.replace && IsKept(ctx, path, &output)) {
    report.passed_over = output + " already there";
    return FileOutcome::Kept;
  }
  const int64_t written_before = ctx.state.WrittenCount();
  Conversion value = source.Take(ctx, path, convert);
  try {
    ApplyConversion(ctx, path, value, [&] {
      return ConvertFile(convert, ctx.files, path, ctx.tables, nullptr, /*may_map=*/false,
                         source.threads);
    });
  } catch (...) {  // the file's report: what the conversion found out goes with any failure
    report.explanation = std::move(value.explanation);
    throw;
  }
  report.explanation = std::move(value.explanation);
  if (ctx.state.WrittenCount() == written_before) return std::nullopt;
  return FileOutcome::Written;
}

// Runs path as RunFile does, with what it showed and wrote gathered into report; published hears
// its output and copies the moment they are named. Here a file's failure, whatever left it,
// becomes its error, a FileError naming the file it happened to. Yields whether the user can
// still be reached: false when a front end's call failed (stdout closed, say).
bool RunFileReported(BatchContext& ctx, const std::string& path, const std::string& outputDir,
                     const BatchOptions& options, const ConversionSource& source,
                     const Published& published, FileReport& report) {
  FileUi ui(ctx.ui);
  FileOutputs files(ctx.files, published);
  BatchContext file_ctx{ui, ctx.state, ctx.tables, files, outputDir, source.ahead, ctx.threads};
  std::optional<FileOutcome> outcome;
  try {
    try {
      outcome = RunFile(file_ctx, path, options, source, report);
    } catch (...) {  // the file's end: whatever left it is a Failure naming it
      RethrowAsFailure(path);
    }
  } catch (const Failure& failure) {
    report.outputs = std::move(files.made());
    report.error = FailedWith(failure);
    return !ui.failed();
  }
  report.outputs = std::move(files.made());
  if (outcome) {
    report.outcome = *outcome;
  } else if (!ui.noted() && ui.cancelled()) {
    report.error = FileError{FileError::Kind::Cancelled, path, ui.question()};
  } else {
    report.error = FileError{FileError::Kind::Refused, path, ui.first_note()};
  }
  return true;
}

// The end of a batch stopped between two files: no "Done !!", whatever was written.
BatchRun Stopped(BatchContext& ctx) {
  ctx.ui.SetBusy(false);
  ctx.ui.SetStatus(ReplacedStatus(ctx.state.ReplaceCount()));
  return BatchRun{BatchRun::End::Stopped, std::nullopt};
}

}  // namespace

BatchRun RunBatch(BatchContext& ctx, const std::vector<std::string>& paths,
                  const BatchOptions& options) {
  ctx.state.Begin();
  // Every thread that works for the batch holds one of these; this one holds one from here on,
  // and gives it back while it waits (for a file converted ahead, for the replaced outputs).
  std::optional<WorkingThreads> own_threads;
  WorkingThreads& threads = options.threads != nullptr
                                ? *options.threads
                                : own_threads.emplace(std::max(1u, options.jobs));
  BatchContext run_ctx = ctx;
  run_ctx.threads = &threads;
  // Old outputs replaced in the batch are removed beside it, on one of its threads when one is
  // free; none is left when it ends, by a failure too.
  const platform::ReplacedFilesRemovedBeside removed_beside(threads);
  const HeldThread driver(&threads);
  const std::unique_ptr<LookAhead> ahead = StartLookAhead(run_ctx, paths, options, threads);
  const auto tell = [&options](const FileReport& report) {
    if (options.on_outcome) options.on_outcome(report);
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (options.on_file) options.on_file(paths[i], i, paths.size());
    FileReport report;
    report.path = paths[i];
    report.index = i;
    const std::string& outputDir =
        options.output_dirs.empty() ? ctx.outputDir : options.output_dirs[i];
    // What a failed file gives back when the batch goes on. The outputs it wrote before failing
    // (if any) stay recorded: they are on the disk.
    const BatchState::Counts before = ctx.state.CountsNow();
    Published published;
    if (options.on_published) {
      published = [&options, i](const std::vector<std::string>& named) {
        options.on_published(i, named);
      };
    }
    const bool reachable =
        RunFileReported(run_ctx, paths[i], outputDir, options,
                        ConversionSource{ahead.get(), i, ThreadShare(threads.count(), &threads)},
                        published, report);
    if (report.Is(FileError::Kind::Failed)) {
      // The user can no longer be reached (stdout closed, say): going on would fail every file.
      const bool goes_on = options.keep_going && reachable;
      if (goes_on) ctx.state.ResetCounts(before);
      tell(report);
      if (!goes_on) return BatchRun{BatchRun::End::Failed, report.error};
    } else {
      tell(report);
    }
    if (options.go_on && !options.go_on()) return Stopped(ctx);
  }
  {
    const WaitingThread waiting(&threads);
    platform::WaitForReplacedFiles();
  }
  ctx.ui.SetBusy(false);
  ctx.ui.SetStatus(ReplacedStatus(ctx.state.ReplaceCount()));
  if (ctx.state.TakeDoneFlag()) ctx.ui.ShowNote("Done !!");
  return BatchRun{};
}

Conversion ConvertFile(ConvertFn convert, FileStore& files, const std::string& path,
                       const ReplaceTables& tables, ReadGate* gate, bool may_map,
                       ThreadShare threads) {
  InputReader input(files, path, gate, may_map, threads);
  Conversion value;
  try {
    value = convert(input, tables);
  } catch (...) {  // the converter's end: whatever it threw is the value's failure, raised in turn
    value = Conversion();
    value.failure = std::current_exception();
  }
  value.reads = std::move(input.reads());
  return value;
}

void ApplyConversion(BatchContext& ctx, const std::string& path, Conversion& value,
                     const std::function<Conversion()>& read_again) {
  for (const Shown& box : value.shown) {
    if (box.kind == Shown::Kind::Note) {
      ctx.ui.ShowNote(box.text);
    } else {
      ctx.ui.ShowError(box.text, box.caption);
    }
  }
  if (value.failure) std::rethrow_exception(value.failure);
  const BatchState::Counts before = ctx.state.CountsNow();
  ctx.state.AddReplaced(value.replaced);
  if (!value.output) return;
  // The question is asked while the batch has replaced nothing.
  const bool shown = !value.shown.empty() || ctx.state.ReplaceCount() == 0;
  if (SaveOutput(ctx, path, *value.output, &value.explanation) == SaveResult::SourceChanged) {
    // Read it again: what it holds now is converted instead, unless something was shown about
    // it already (its question), which the file as it is now might not have asked.
    if (shown || !read_again)
      throw Failure(path, "Error reading file. It changed while it was read.");
    ctx.state.ResetCounts(before);
    value = read_again();
    ApplyConversion(ctx, path, value);
    return;
  }
  // The output is not needed any more: its memory goes before the next file.
  value.output.reset();
  ctx.ui.SetStatus(ReplacedStatus(ctx.state.ReplaceCount()));
}

unsigned DefaultJobs() {
  return platform::UsableProcessors();
}

BatchRun RunBatch(BatchContext& ctx, const std::vector<std::string>& paths) {
  return RunBatch(ctx, paths, BatchOptions());
}

}  // namespace velmora
