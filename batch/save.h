#pragma once
// The save sequence the batch runs for every converted map: the question for an unchanged map,
// the output name, the write, the side-file copies and DoneFlag.

#include <string>
#include <vector>

#include "batch/batch_context.h"
#include "core/explanation.h"
#include "core/output.h"

namespace velmora {

// The side files of a map, copied along with its output: the files of its name with these
// extensions, in any letter case.
extern const char* const kSideFileExtensions[3];
// Whether the file name of path has a side file's extension, in any letter case.
bool IsSideFileName(const std::string& path);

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

// The copies of the input's .wac, .bin and .til files under the output's name, one entry per
// extension in that order: from is the side file (empty when the input has none) and to its copy,
// where the output goes (ctx.outputDir).
std::vector<SideCopy> CompanionCopies(BatchContext& ctx, const std::string& sourcePath,
                                      const std::string& shortName);

// Whether every side file of sourcePath that a save would copy has a copy where the output goes
// (target: MakeTargetName's for it): a run cut short between the output and its copies, by an
// older build or by kill -9, leaves an output whose map is not up to date.
bool SideFileCopiesThere(BatchContext& ctx, const std::string& sourcePath,
                         const TargetName& target);

// How a save ended.
enum class SaveResult {
  Written,    // the output was written and the side files copied (or passed over, as they say)
  NameTaken,  // another input of the batch already wrote that output: refused with a note
  Cancelled,  // the question was answered with Cancel
  // The file the output is made from changed while the output was written: nothing was written,
  // and the file is to be read again (ApplyConversion).
  SourceChanged,
};

// The whole sequence for output, made from sourcePath: the refusal of an output name another
// input of the batch already wrote, the question while the batch has replaced nothing, the write
// with the side-file copies (FileStore::WriteMap: a copy that fails for want of space or
// descriptors, or for an I/O error, fails the map, and nothing of it is left) and DoneFlag.
// explanation, when given, learns the output's name, the name it was shortened from, what became
// of the side files, and why a taken name refused the map.
SaveResult SaveOutput(BatchContext& ctx, const std::string& sourcePath, const Output& output,
                      Explanation* explanation = nullptr);

// The status text after a file and at the end of a batch.
std::string ReplacedStatus(int32_t count);

}  // namespace velmora
