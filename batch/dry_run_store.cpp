/*
 * Answers reads from the disk, but turns writes and copies into records that the caller can list
 * or hear of through the listener. Existence checks consult the disk and the record together, so a
 * later step of the batch meets the targets planned earlier. Contents, stamps, times and
 * identities come from the disk alone.
 */
#include "batch/dry_run_store.h"

#include <utility>

#include "batch/disk_store.h"
#include "platform/platform.h"

namespace velmora {

DryRunFileStore::DryRunFileStore(Listener listener) : listener_(std::move(listener)) {}

std::string DryRunFileStore::ReadFile(const std::string& path) {
  return OrThrow(platform::ReadWholeFile(path));
}

std::optional<platform::FileStamp> DryRunFileStore::StampOf(const std::string& path) {
  const platform::Result<platform::FileStamp> stamp = platform::StampFile(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

ByteBuffer DryRunFileStore::ReadBuffer(const std::string& path, ThreadShare threads) {
  return ReadFileBuffer(path, threads);
}

bool DryRunFileStore::IsFile(const std::string& path) {
  // Recorded copies count as files here as well, since Record notes the targets of both kinds.
  return platform::IsRegularFile(path) || Recorded(path);
}

bool DryRunFileStore::WriteOutput(const std::string& path, const Output& output,
                                  const std::string&) {
  output.ThrowIfFailed();
  Planned planned;
  planned.kind = Planned::Kind::Write;
  planned.path = path;
  // Must be asked before Record, which would make the path count as already there and turn a first
  // write into a replacement.
  planned.replaces = platform::PathExists(path) || Recorded(path);
  Record(std::move(planned));
  return true;
}

CopyOutcome DryRunFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  // The real copy creates its target exclusively, so anything there at all stops it.
  if (Exists(to)) return {SideFileResult::Kept, {}};
  // Asked only after the target check, so an occupied target gives Kept even when the source
  // cannot be read.
  CopyOutcome outcome = Copyable(from);
  if (outcome.result != SideFileResult::Copied) return outcome;
  Planned planned;
  planned.kind = Planned::Kind::Copy;
  planned.path = to;
  planned.from = from;
  Record(std::move(planned));
  return outcome;
}

CopyOutcome DryRunFileStore::Copyable(const std::string& from) {
  return CopyOutcomeOf(platform::CopyableFile(from));
}

bool DryRunFileStore::Exists(const std::string& path) {
  return platform::PathExists(path) || Recorded(path);
}

std::optional<int64_t> DryRunFileStore::ModifiedTime(const std::string& path) {
  const platform::Result<int64_t> modified = platform::ModifiedTime(path);
  if (!modified) return std::nullopt;
  return *modified;
}

std::string DryRunFileStore::SameFileKey(const std::string& path) {
  return platform::SameFileKey(path);
}

bool DryRunFileStore::Recorded(const std::string& path) const {
  // The empty test spares working out a spelling key while nothing has been recorded.
  return !made_.empty() && made_.count(platform::SpellingKey(path)) != 0;
}

void DryRunFileStore::Record(Planned planned) {
  // The key is taken before planned is moved from. The listener then gets a reference into
  // planned_, which a later Record may invalidate when the vector grows, so a listener that keeps
  // the entry must copy it.
  made_.insert(platform::SpellingKey(planned.path));
  planned_.push_back(std::move(planned));
  if (listener_) listener_(planned_.back());
}

}  // namespace velmora
