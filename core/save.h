#pragma once
// The save sequence both converters end with: the question for an unchanged map, the output
// name, the write, the side-file copies and DoneFlag.

#include <functional>
#include <string>
#include <string_view>

#include "core/batch_context.h"
#include "core/byte_buffer.h"
#include "core/platform.h"

namespace velmora {

// The question's caption and text.
extern const char kNothingChangedCaption[];
extern const char kNothingChangedText[];

// Whether to write the output: yes once the batch has replaced anything, else the user decides.
bool ConfirmSave(BatchContext& ctx);

struct TargetName {
  std::string targetPath;  // the output's full path
  std::string shortName;   // its file name without the "KW_" prefix
};
TargetName MakeTargetName(const std::string& sourcePath);
// The same name in outputDir (ending in a separator) instead; beside the input when it is empty.
TargetName MakeTargetName(const std::string& sourcePath, const std::string& outputDir);

// Whether targetPath is another input's output in this batch: written from it, or passed over as
// its up-to-date output (ClaimOutput). Such an output is never replaced from sourcePath.
bool OutputTakenInBatch(BatchContext& ctx, const std::string& sourcePath,
                        const std::string& targetPath);
// Counts targetPath as sourcePath's output in this batch without writing it: a map passed over
// because its output is up to date keeps that output from later inputs as writing it would.
void ClaimOutput(BatchContext& ctx, const std::string& sourcePath, const std::string& targetPath);

// Copies the input's .wac, .bin and .til files under the output's name, never overwriting; the
// copies go where the output goes (ctx.outputDir).
void CopyCompanionFiles(BatchContext& ctx, const std::string& sourcePath,
                        const std::string& shortName);

// Gives the output's bytes; called only once the question was answered with OK. The bytes must
// stay valid until FinishSave returns.
using ComposeOutput = std::function<std::string_view()>;

// The output's bytes handed over in pieces, in order, as they are made (a big output then never
// stands whole in memory); called only once the question was answered with OK, perhaps once
// more from the start when the store must begin the file again. A failure to make them is a
// Failure naming the input.
struct OutputPieces {
  platform::PieceSource produce;
  // The memory what produce reads from holds on to while the save waits for its turn.
  uint64_t held = 0;
};

// Takes the save of a file converted ahead of its turn (see BatchContext::recorder): the whole
// sequence is made later, in the file's turn, from what is kept here. The converter goes on as if
// the file had been written.
class SaveRecorder {
 public:
  virtual ~SaveRecorder() = default;
  virtual void RecordSave(const std::string& sourcePath, const ComposeOutput& compose) = 0;
  // The same for bytes already composed that the converter hands over: kept as they are, with no
  // copy (a mission is its whole file).
  virtual void RecordSave(const std::string& sourcePath, ByteBuffer bytes) {
    RecordSave(sourcePath, [&bytes]() -> std::string_view { return bytes.view(); });
  }
  // The same for an output made in pieces: kept to be made in the file's turn.
  virtual void RecordSave(const std::string& sourcePath, OutputPieces pieces) = 0;
};

// The whole sequence; true when the output was written.
bool FinishSave(BatchContext& ctx, const std::string& sourcePath, const ComposeOutput& compose);
// The same for bytes already composed.
bool FinishSave(BatchContext& ctx, const std::string& sourcePath, std::string_view bytes);
// The same for bytes the caller needs no more: a save made ahead of the file's turn takes them
// over (leaving bytes empty) instead of copying them.
bool FinishSave(BatchContext& ctx, const std::string& sourcePath, ByteBuffer& bytes);
// The same for an output made in pieces; a save made ahead of the file's turn keeps them.
bool FinishSave(BatchContext& ctx, const std::string& sourcePath, OutputPieces pieces);

}  // namespace velmora
