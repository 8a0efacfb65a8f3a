#pragma once
// A file store for trying a batch out: inputs are read from the disk as usual, but outputs and
// side-file copies are only recorded, never made. Later steps of the same batch see the recorded
// outputs as if they were there (a second write to one is a replacement, a second copy to one is
// passed over), so the record lists file for file what a real run would write.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_store.h"

namespace velmora {

class DryRunFileStore : public FileStore {
 public:
  struct Planned {
    enum class Kind { Write, Copy };
    Kind kind = Kind::Write;
    std::string path;       // the output or the copy's target
    std::string from;       // the side file a copy is made from (empty for a write)
    bool replaces = false;  // a write that would replace a file already there
  };
  using Listener = std::function<void(const Planned&)>;

  // listener, when given, hears each planned write or copy at the moment it would happen.
  explicit DryRunFileStore(Listener listener = {});

  // Reads the disk. A batch never reads back its outputs (their names begin with "KW_", which
  // it refuses as inputs), so the recorded outputs have no content to offer.
  std::string ReadFile(const std::string& path) override;
  ByteBuffer ReadBuffer(const std::string& path, ThreadShare threads) override;
  // A file on the disk or one recorded as written.
  bool IsFile(const std::string& path) override;
  // Records a write; throws only what output throws. Whether the write could really be made
  // (permissions, space) is not foreseen.
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override;
  // Records a copy exactly when the real store would make one: the source can be read and
  // nothing is at the target yet; otherwise says why not, as the real store would.
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override;
  CopyOutcome Copyable(const std::string& from) override;
  // A file on the disk or one recorded as written.
  bool Exists(const std::string& path) override;
  // Reads go to the disk alone, so they may run ahead as the disk store's do.
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override;
  // The disk's time; a recorded output has none.
  std::optional<int64_t> ModifiedTime(const std::string& path) override;
  // The disk's identity of path; the recorded outputs are not there and have none.
  std::string SameFileKey(const std::string& path) override;

  const std::vector<Planned>& planned() const { return planned_; }

 private:
  bool Recorded(const std::string& path) const;
  void Record(Planned planned);

  Listener listener_;
  std::vector<Planned> planned_;
  std::set<std::string> made_;  // the recorded targets, each under one spelling
};

}  // namespace velmora
