#pragma once
// What the hostile-input tests share: a batch over a bad input followed by a good map, and the
// promises every such batch must keep. It ends; the inputs and everything else already in the
// directory are unchanged (only the input's own output may be replaced); no temporary or partial
// file is left; and it ends in one of three ways: the input was converted, or it was refused
// with a message and the batch went on with the next map, or a Failure whose message names the
// file ended the batch.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batch/save.h"
#include "core/failure.h"
#include "mission/mission.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace velmora::testing {

// Whether this build runs under AddressSanitizer, whose allocator ends the process where the
// plain one would throw std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A fixture under tests/data/.
inline std::string DataFile(const std::string& name) {
  return ReadFileBytes(std::filesystem::path(VELMORA_TEST_DATA) / name);
}

// The valid maps the hostile tests damage, one of each kind.
constexpr char kValidMission[] = "mission-records-over-four-counts-and-skips.bms";
constexpr char kValidPlainProject[] = "project-every-repair-rule.npj";
constexpr char kValidV1Project[] = "project-v1-every-repair-rule-no-check-value.npz";
constexpr char kValidV0Project[] = "project-v0-utf8-declaration-without-encoding.npz";

// The good map that follows every bad input: converting it shows the batch went on.
constexpr char kSentinel[] = "sentinel.bms";
inline std::string SentinelMission() {
  return DataFile(kValidMission);
}

enum class Ending { Written, Refused, Failed };

inline const char* EndingName(Ending e) {
  switch (e) {
    case Ending::Written: return "written";
    case Ending::Refused: return "refused";
    case Ending::Failed: return "failed";
  }
  return "?";
}

struct Outcome {
  Ending ending = Ending::Failed;
  std::string message;             // the failure's message
  std::vector<std::string> calls;  // everything the batch showed, as RecordingUi records it
  bool foreign_failure = false;    // the failure was no Failure
};

// Kills the test (and so fails it) if a batch does not end in time.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds = 60) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// Everything in a directory: name -> kind and content (a file's bytes, a link's target).
using Snapshot = std::map<std::string, std::string>;
constexpr std::uintmax_t kSnapshotBytes = 16u << 20;
inline Snapshot TakeSnapshot(const std::filesystem::path& dir) {
  Snapshot snap;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      snap[name] = "link:" + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      snap[name] = "dir:";
      for (const auto& inner : std::filesystem::directory_iterator(entry.path())) {
        snap[name] += inner.path().filename().string() + ";";
      }
    } else if (entry.is_regular_file() && entry.file_size() > kSnapshotBytes) {
      // Too big to read twice per case: its size, time and inode stand for its content.
      struct stat st {};
      stat(entry.path().c_str(), &st);
      snap[name] = "big:" + std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    } else if (entry.is_regular_file()) {
      snap[name] = "file:" + ReadFileBytes(entry.path());
    } else {
      snap[name] = "other:";  // a FIFO and the like: never opened here
    }
  }
  return snap;
}

inline bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Runs one batch over the named files of dir; a failure is caught and kept.
inline Outcome RunOn(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  TestBatch batch;
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((dir / name).string());
  Outcome out;
  try {
    Watchdog watchdog;
    batch.Run(paths);
    out.ending = Ending::Refused;  // settled by CheckPromises from what is on disk
  } catch (const Failure& e) {
    out.ending = Ending::Failed;
    out.message = e.what();
  } catch (const std::exception& e) {
    out.foreign_failure = true;
    out.message = e.what();
  } catch (...) {
    out.foreign_failure = true;
  }
  out.calls = batch.ui.calls;
  return out;
}

// What a batch run in a child process sets up first, in that child: limits, the front end's
// signal handling, the kind of temporary files.
struct InChild {
  ChildLimits limits;
  // An address-space limit this far above what the child holds once it has started.
  rlim_t address_space_above_start = 0;
  bool xfsz_default = false;       // SIGXFSZ at its default action, as a shell leaves it
  bool interrupt_cleanup = false;  // the terminal front end's interrupt set-up
  bool named_temporaries = false;
};

// Runs the batch over the named files of dir in a child process: this test binary started
// afresh in its child mode "batch"; the outcome comes back on its stdout.
Outcome RunInChild(const TempDir& dir, const std::vector<std::string>& names, const InChild& setup);

// Checks the promises for a batch over {input, kSentinel} that ran on dir, whose content was
// before, and settles whether the input was written or refused. The input's output and, once it
// is written, copies of its side files are the only new or changed entries allowed.
inline void CheckPromises(const TempDir& dir, const std::string& input, const Snapshot& before,
                          Outcome& out) {
  const std::string target = FileName(MakeTargetName(dir.File(input)).targetPath);
  const std::string stem = target.substr(0, target.size() - Extension(target).size());
  const Snapshot after = TakeSnapshot(dir.path());

  const auto old_target = before.find(target);
  const auto new_target = after.find(target);
  const bool written = new_target != after.end() &&
                       (old_target == before.end() || old_target->second != new_target->second);
  if (written) {
    EXPECT_EQ(new_target->second.rfind("file:", 0), 0u) << "the output is no file";
  }

  for (const auto& [name, content] : after) {
    EXPECT_FALSE(IsTemporaryName(name)) << "stray temporary file " << name;
    const auto old = before.find(name);
    if (name == target) continue;
    if (old != before.end()) {
      EXPECT_EQ(old->second, content) << name << " was changed";
      continue;
    }
    const std::string ext = Extension(name);
    // A copy keeps its side file's letters of the extension, whichever they are.
    const std::string lower_ext = LowerCase(ext);
    const bool side_copy =
        name == stem + ext && (lower_ext == ".wac" || lower_ext == ".bin" || lower_ext == ".til");
    EXPECT_TRUE(name == "KW_sentinel.bms" || (written && side_copy))
        << "unexpected new file " << name;
    if (side_copy) {
      const auto source = before.find(ChangeExtension(input, ext));
      EXPECT_TRUE(source != before.end() && source->second == content)
          << name << " is no whole copy of its side file";
    }
  }
  for (const auto& entry : before) {
    EXPECT_TRUE(after.count(entry.first) != 0) << entry.first << " is gone";
  }

  const bool sentinel_done = after.count("KW_sentinel.bms") != 0;
  EXPECT_FALSE(out.foreign_failure) << "a failure that is no Failure: " << out.message;
  if (out.ending == Ending::Failed) {
    EXPECT_FALSE(out.message.empty());
    // The input, its output or the copy of one of its side files.
    EXPECT_TRUE(out.message.find(input) != std::string::npos ||
                out.message.find(stem + ".") != std::string::npos)
        << "the message does not name the file: " << out.message;
    EXPECT_FALSE(sentinel_done) << "the batch went on after a failure";
    EXPECT_FALSE(written) << "a failure left an output";
    return;
  }
  EXPECT_TRUE(sentinel_done) << "the batch did not go on";
  if (written) {
    out.ending = Ending::Written;
    return;
  }
  out.ending = Ending::Refused;
  int shown = 0;
  for (const std::string& call : out.calls) {
    if (call.rfind("ShowError|", 0) == 0) ++shown;
    if (call.rfind("ShowNote|", 0) == 0 && call != "ShowNote|Done !!") ++shown;
  }
  EXPECT_GT(shown, 0) << "refused without a message";
}

// A whole hostile run: input holds bytes, the sentinel follows it, arrange (when given) changes
// the directory before the run, and the batch runs in a child set up as in_child says (when
// given).
using Arrange = std::function<void(const TempDir& dir, const std::string& input)>;
inline Outcome RunHostile(const std::string& input, const std::string& bytes,
                          const Arrange& arrange = {},
                          const std::optional<InChild>& in_child = std::nullopt) {
  TempDir dir;
  dir.Write(input, bytes);
  dir.Write(kSentinel, SentinelMission());
  if (arrange) arrange(dir, input);
  const Snapshot before = TakeSnapshot(dir.path());
  Outcome out = in_child ? RunInChild(dir, {input, kSentinel}, *in_child)
                         : RunOn(dir.path(), {input, kSentinel});
  CheckPromises(dir, input, before, out);
  return out;
}

// Variants of bytes with one to four bytes changed at random, the same on every run.
inline std::vector<std::string> ByteFlips(const std::string& bytes, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int v = 0; v < count; ++v) {
    std::string b = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace velmora::testing
