#include "batch/batch.h"

#include <memory>
#include <thread>

#include "batch/look_ahead.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {

namespace {

// The converter the driver hands path to, or nullptr when it refuses or passes over the path.
ConvertOp ConverterFor(const std::string& path) {
  if (Left(FileName(path), 3) == "KW_") return nullptr;
  const std::string ext = Extension(path);
  return ext.empty() ? nullptr : FindConverter(LowerCase(ext));
}

std::unique_ptr<LookAhead> StartLookAhead(const BatchContext& ctx,
                                          const std::vector<std::string>& paths, unsigned jobs,
                                          uint64_t memory_budget) {
  if (jobs <= 1 || !ctx.files.ReadsAhead()) return nullptr;
  platform::KeepBigBlocksInHeaps();
  std::vector<ConvertOp> converters;
  converters.reserve(paths.size());
  for (const std::string& path : paths) converters.push_back(ConverterFor(path));
  return std::make_unique<LookAhead>(ctx, paths, std::move(converters), jobs,
                                     memory_budget != 0 ? memory_budget : DefaultLookAheadMemory());
}

}  // namespace

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores != 0 ? cores : 1;
}

void RunBatch(BatchContext& ctx, const std::vector<std::string>& paths, const OutcomeFn& report) {
  RunBatch(ctx, paths, report, 1);
}

void RunBatch(BatchContext& ctx, const std::vector<std::string>& paths, const OutcomeFn& report,
              unsigned jobs, uint64_t memory_budget) {
  platform::KeepAllocatorThresholds();  // big maps: see there
  ctx.state.ReplaceCount = 0;
  const std::unique_ptr<LookAhead> ahead = StartLookAhead(ctx, paths, jobs, memory_budget);
  ctx.state.WrittenOutputs.clear();
  const auto tell = [&](const std::string& path, FileOutcome outcome) {
    if (report) report(path, outcome);
  };
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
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
      if (ahead) {
        ahead->Convert(ctx, index, convert);
      } else {
        convert(ctx, path);
      }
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
