#include "batch/batch.h"

#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {

void RunBatch(BatchContext& ctx, const std::vector<std::string>& paths, const OutcomeFn& report) {
  platform::KeepAllocatorThresholds();  // big maps: see there
  ctx.state.ReplaceCount = 0;
  ctx.state.WrittenOutputs.clear();
  const auto tell = [&](const std::string& path, FileOutcome outcome) {
    if (report) report(path, outcome);
  };
  for (const std::string& path : paths) {
    const std::string name = FileName(path);
    if (Left(name, 3) == "KW_") {
      ctx.ui.ShowNote("Map already converted !!\n\n" + path);
      tell(path, FileOutcome::Refused);
      continue;
    }
    const std::string ext = Extension(path);
    if (ext.empty()) {
      ctx.ui.ShowNote("No Extension !!\n\n" + path);
      tell(path, FileOutcome::Refused);
      continue;
    }
    ctx.ui.SetBusy(true);
    const ConvertOp convert = FindConverter(LowerCase(ext));
    if (convert == nullptr) {
      tell(path, FileOutcome::Skipped);
      continue;
    }
    const int64_t written_before = ctx.state.WrittenCount;
    try {
      convert(ctx, path);
    } catch (...) {
      tell(path, FileOutcome::Failed);
      RethrowAsFailure(path);
    }
    tell(path,
         ctx.state.WrittenCount != written_before ? FileOutcome::Written : FileOutcome::Refused);
  }
  ctx.ui.SetBusy(false);
  ctx.ui.SetStatus(Decimal(ctx.state.ReplaceCount) + " replaced");
  if (ctx.state.DoneFlag) {
    ctx.ui.ShowNote("Done !!");
    ctx.state.DoneFlag = false;
  }
}

}  // namespace velmora
