#pragma once
// The batch driver: runs the chosen files through the converter for their extension and reports
// the batch's result. It resets and reads the batch state that the converters share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_context.h"
#include "batch/file_error.h"
#include "batch/formats.h"
#include "core/conversion.h"
#include "core/explanation.h"

namespace velmora {

// What became of a path of a batch that nothing went wrong with.
enum class FileOutcome {
  Written,   // an output was written
  Skipped,   // no converter for its extension
  UpToDate,  // passed over: its output is already newer (only when asked to update)
  Kept,      // passed over: its output is there and may not be replaced
};

// One file's result as the batch's observer hears it.
struct FileReport {
  std::string path;
  std::size_t index = 0;  // position in the batch, from 0
  // What went wrong with it: refused, cancelled or failed. None: outcome says what became of it.
  std::optional<FileError> error;
  FileOutcome outcome = FileOutcome::Skipped;
  // Skipped, up to date or kept: why it was passed over.
  std::string passed_over;
  // The output and the side-file copies made for it, in order (in a dry run: those that would be).
  std::vector<std::string> outputs;
  // What the conversion found out about the file: why it was refused, or what changed in it.
  Explanation explanation;

  // Whether what went wrong with it is of kind; whether nothing did and outcome is what became
  // of it (outcome alone says nothing when something went wrong).
  bool Is(FileError::Kind kind) const { return error && error->kind == kind; }
  bool Is(FileOutcome what) const { return !error && outcome == what; }
  // The reason given for it: what went wrong (FileError::Message), or why it was passed over.
  std::string Reason() const { return error ? error->Message() : passed_over; }
};

struct BatchOptions {
  // A failure ends only the file it happened in: the batch state goes back to what it was before
  // that file and the batch goes on. Otherwise the failure ends the batch (BatchRun::End::Failed).
  bool keep_going = false;
  // Convert a map only when its output is missing or older than the map.
  bool update = false;
  // Whether an output already there may be replaced; when not, its map is passed over and the
  // output kept as it is.
  bool replace = true;
  // When not empty, one entry per path: the folder its outputs go to (ending in a separator), or
  // empty for beside the input.
  std::vector<std::string> output_dirs;
  // Hears each path before anything is shown about it (index from 0, total paths).
  std::function<void(const std::string& path, std::size_t index, std::size_t total)> on_file;
  // Hears each path's result once the batch is done with it.
  std::function<void(const FileReport& report)> on_outcome;
  // Hears the moment a path's output and side-file copies have their names, which they are (index
  // from 0): on the batch's thread, in the step that names them, with interrupts held off, so that
  // an interrupt's report made after the step finds them (the path's outcome comes later). It
  // must be quick and wait for nothing an interrupt's report may hold.
  std::function<void(std::size_t index, const std::vector<std::string>& outputs)> on_published;
  // Asked after each file the batch goes on from, the last one too: false stops the batch there,
  // between two files (RunBatch then yields BatchRun::Stopped). None: the batch runs to its end.
  std::function<bool()> go_on;
  // The threads the batch works on at once, inside files too: several files are converted ahead
  // of their turn, each on its share of them, and a file converted alone on all of them; 1: each
  // file only in its turn, on one thread. Whatever the number, everything the user sees and every
  // byte written is what the one-thread batch gives. The store must allow reading ahead
  // (FileStore::ReadsAhead), else files go one at a time, each on all the threads. The count holds
  // for every thread that works for the batch (see WorkingThreads): the batch's own, the threads
  // converting ahead, those that help inside a file and the one removing replaced outputs.
  unsigned jobs = 1;
  // The count the batch works on, when the caller keeps it (to read WorkingThreads::MostAtOnce
  // afterwards); it stands for jobs then. None: the batch counts jobs threads of its own.
  WorkingThreads* threads = nullptr;
  // The most the files ahead may hold together (0: DefaultLookAheadMemory()).
  uint64_t memory_budget = 0;
};

// The number of jobs for a batch when none is asked for: one per CPU this process may use (its
// affinity mask and its cgroup's CPU quota, see platform::UsableProcessors).
unsigned DefaultJobs();

// How a batch ended.
struct BatchRun {
  enum class End {
    Finished,  // after its last file: the status shown again, and "Done !!" when anything was
               // written
    Stopped,   // between two files, as options.go_on asked: the busy state off and the status
               // shown
    Failed,    // a file failed and the batch did not go on: nothing more was shown
  };
  End end = End::Finished;
  // Failed: what went wrong with the file that ended it (of kind Failed; its report said so too).
  std::optional<FileError> error;
};

// Runs one batch over paths, in order. Refusals and cancelled questions never end it. A failure
// ends it (whatever a converter threw, as an error naming the file), unless options.keep_going
// and the user can still be reached. What the observers in options throw, and what the user's
// calls throw outside a file (at the batch's end), leave as they are.
BatchRun RunBatch(BatchContext& ctx, const std::vector<std::string>& paths,
                  const BatchOptions& options);

// The same with the default options.
BatchRun RunBatch(BatchContext& ctx, const std::vector<std::string>& paths);

// Converts path with convert, reading through files, on threads' share (InputReader::threads):
// the value, with the files it read and whatever convert threw kept as its failure.
Conversion ConvertFile(ConvertFn convert, FileStore& files, const std::string& path,
                       const ReplaceTables& tables, ReadGate* gate = nullptr, bool may_map = true,
                       ThreadShare threads = ThreadShare());

// What a file's conversion becomes in ctx's batch, in its turn: its boxes in order, its failure
// raised, ReplaceCount raised by its count, and for an output the save sequence and the status.
// An output whose file changed while it was written (SaveResult::SourceChanged) is, when nothing
// was shown about the file yet and read_again is given, replaced by read_again's conversion of the
// file as it is now; otherwise the file fails ("Error reading file. It changed while it was
// read."), with nothing of the output left.
void ApplyConversion(BatchContext& ctx, const std::string& path, Conversion& value,
                     const std::function<Conversion()>& read_again = {});

}  // namespace velmora
