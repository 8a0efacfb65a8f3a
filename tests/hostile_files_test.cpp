// File-system faults around a conversion: unwritable folders, odd things where files should be,
// inputs that vanish, a full disk. Each ends as a failure with a message or as a conversion,
// with nothing lost and no temporary or partial file left.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "batch/collect.h"
#include "platform/platform.h"
#include "tests/hostile_support.h"

namespace velmora {
namespace {

using testing::kAddressSanitizer;

namespace fs = std::filesystem;
using testing::Arrange;
using testing::DataFile;
using testing::Ending;
using testing::EndingName;
using testing::RunHostile;
using testing::TempDir;

// One valid input of each kind the converters take.
struct Kind {
  std::string input;
  std::string bytes;
};
std::vector<Kind> Kinds() {
  return {{"m.bms", DataFile(testing::kValidMission)},
          {"p.npj", DataFile(testing::kValidPlainProject)},
          {"v1.npz", DataFile(testing::kValidV1Project)},
          {"v0.npz", DataFile(testing::kValidV0Project)}};
}

std::string Target(const std::string& input) {
  return "KW_" + input;
}
std::string Side(const std::string& input, const std::string& ext) {
  return ChangeExtension(input, ext);
}

// Lets the run in the child hit the file-size limit as a full disk would: writes fail with
// EFBIG instead of the process being killed.
testing::InChild DiskFullAfter(rlim_t bytes) {
  testing::InChild child;
  child.limits.file_size = bytes;
  child.limits.ignore_xfsz = true;
  return child;
}

// The same limit as a shell's "ulimit -f" leaves it: SIGXFSZ at its default, which ends a process
// that writes past the limit, and the front end's own signal set-up, with unnamed or with named
// temporary files.
testing::InChild FileSizeLimitAfter(rlim_t bytes, bool unnamed) {
  testing::InChild child;
  child.limits.file_size = bytes;
  child.xfsz_default = true;
  child.interrupt_cleanup = true;
  child.named_temporaries = !unnamed;
  return child;
}

// At most open files open at once in the child.
testing::InChild OpenFilesAtMost(rlim_t open) {
  testing::InChild child;
  child.limits.open_files = open;
  return child;
}

// Root writes anywhere, so the child gives up root for nobody's rights first.
testing::InChild AsNobody() {
  testing::InChild child;
  child.limits.as_nobody = true;
  return child;
}

TEST(HostileFiles, FaultsEndAsTheRulesSay) {
  struct Fault {
    const char* what;
    Arrange arrange;
    std::optional<testing::InChild> in_child;
    Ending ending;
    const char* reason;  // part of the failure's message
  };
  const Fault faults[] = {
      {"the output folder is not writable",
       [](const TempDir& dir, const std::string&) {
         // Readable for the child that is not root; for a test that is not root, not writable.
         fs::permissions(dir.path(), geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));
       },
       AsNobody(), Ending::Failed, "Permission denied"},
      {"the output path is a folder",
       [](const TempDir& dir, const std::string& input) {
         fs::create_directories(dir.path() / Target(input) / "inside");
       },
       {},
       Ending::Failed,
       "Cannot create file"},
      {"the input is a folder",
       [](const TempDir& dir, const std::string& input) {
         fs::remove(dir.path() / input);
         fs::create_directory(dir.path() / input);
       },
       {},
       Ending::Failed,
       "It is a directory"},
      {"the input vanished after it was chosen",
       [](const TempDir& dir, const std::string& input) { fs::remove(dir.path() / input); },
       {},
       Ending::Failed,
       "No such file"},
      {"the input is a FIFO",
       [](const TempDir& dir, const std::string& input) {
         fs::remove(dir.path() / input);
         ASSERT_EQ(mkfifo(dir.File(input).c_str(), 0644), 0);
       },
       {},
       Ending::Failed,
       "not a regular file"},
      {"the input is a dangling link",
       [](const TempDir& dir, const std::string& input) {
         fs::remove(dir.path() / input);
         fs::create_symlink(dir.path() / "nowhere", dir.path() / input);
       },
       {},
       Ending::Failed,
       "No such file"},
      {"the input cannot be read",
       [](const TempDir& dir, const std::string& input) {
         fs::permissions(dir.path() / input, fs::perms::owner_write);
       },
       AsNobody(), Ending::Failed, "Permission denied"},
      {"the output is a link to the input",
       [](const TempDir& dir, const std::string& input) {
         fs::create_symlink(input, dir.path() / Target(input));
       },
       {},
       Ending::Written,
       ""},
      {"the output is a hard link to the input",
       [](const TempDir& dir, const std::string& input) {
         fs::create_hard_link(dir.path() / input, dir.path() / Target(input));
       },
       {},
       Ending::Written,
       ""},
      {"the side files' targets exist already",
       [](const TempDir& dir, const std::string& input) {
         dir.Write(Side(input, ".wac"), "wac");
         dir.Write(Side(input, ".bin"), "bin");
         dir.Write(Side(input, ".til"), "til");
         dir.Write(Side(Target(input), ".wac"), "an older copy");
         fs::create_symlink(dir.path() / "victim", dir.path() / Side(Target(input), ".bin"));
         fs::create_directory(dir.path() / Side(Target(input), ".til"));
       },
       {},
       Ending::Written,
       ""},
      {"the disk is full before the output is whole",
       [](const TempDir& dir, const std::string& input) {
         dir.Write(Target(input), "the output of an earlier run");
       },
       DiskFullAfter(100), Ending::Failed, "File too large"},
      {"the file-size limit is reached before the output is whole",
       [](const TempDir& dir, const std::string& input) {
         dir.Write(Target(input), "the output of an earlier run");
       },
       FileSizeLimitAfter(100, true), Ending::Failed, "File too large"},
      {"the file-size limit is reached before a named temporary file is whole",
       [](const TempDir& dir, const std::string& input) {
         dir.Write(Target(input), "the output of an earlier run");
       },
       FileSizeLimitAfter(100, false), Ending::Failed, "File too large"},
      // A map is never shipped without a side file that did not fit, nor the copy half made.
      {"the disk is full before a side file is copied",
       [](const TempDir& dir, const std::string& input) {
         dir.Write(Side(input, ".wac"), std::string(1 << 16, 'w'));
         dir.Write(Side(input, ".til"), "til");
       },
       DiskFullAfter(1 << 14), Ending::Failed, ".wac: Cannot create file. File too large"},
      // stdin, stdout, stderr, the output and the side file open: no descriptor for its copy.
      {"no descriptor is left for a side file's copy",
       [](const TempDir& dir, const std::string& input) { dir.Write(Side(input, ".bin"), "bin"); },
       OpenFilesAtMost(5), Ending::Failed, ".bin: Cannot create file. Too many open files"},
      {"a side file the user may not read",
       [](const TempDir& dir, const std::string& input) {
         fs::permissions(dir.path(), fs::perms(0777));
         dir.Write(Side(input, ".wac"), "wac");
         fs::permissions(dir.path() / Side(input, ".wac"), fs::perms::none);
         dir.Write(Side(input, ".til"), "til");
       },
       AsNobody(), Ending::Written, ""},
  };
  for (const Kind& kind : Kinds()) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(kind.input + ": " + fault.what);
      // The sanitizers' runtime needs descriptors of its own: a check that cannot open one reports
      // an error that is not there.
      if (kAddressSanitizer && fault.in_child && fault.in_child->limits.open_files != 0) continue;
      const testing::Outcome out =
          RunHostile(kind.input, kind.bytes, fault.arrange, fault.in_child);
      EXPECT_EQ(EndingName(out.ending), EndingName(fault.ending)) << out.message;
      EXPECT_NE(out.message.find(fault.reason), std::string::npos) << out.message;
    }
  }
}

TEST(HostileFiles, AnInputTooLargeToHoldFailsWithAMessage) {
  // The sanitizer's allocator ends the process on an allocation it cannot serve instead of
  // throwing, and its shadow memory does not fit under an address-space limit.
  if (kAddressSanitizer) GTEST_SKIP() << "needs the plain allocator";
  constexpr rlim_t kMemory = rlim_t{1} << 30;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.input);
    const testing::Outcome out = RunHostile(
        kind.input, kind.bytes,
        [](const TempDir& dir, const std::string& input) {
          // A sparse file: four times the memory the run may have, and hardly any disk.
          fs::resize_file(dir.path() / input, 4 * kMemory);
        },
        [] {
          testing::InChild child;
          child.limits.address_space = kMemory;
          return child;
        }());
    EXPECT_EQ(EndingName(out.ending), EndingName(Ending::Failed));
    EXPECT_NE(out.message.find("memory"), std::string::npos) << out.message;
  }
}

TEST(HostileFiles, EntriesThatComeAndGoWhileAFolderIsReadAreNoFailure) {
  // Other programs make and remove files and folders in a folder of maps (an editor's, a
  // download's, another run's temporary names) while -r reads it: an entry gone before it is
  // looked at, or a folder gone before it is read, is no entry.
  TempDir dir;
  dir.Write("m.bms", DataFile(testing::kValidMission));
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      for (int k = 0; k < 200; ++k) {
        const std::string name = dir.File(".t" + std::to_string(k));
        close(open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      }
      for (int k = 0; k < 50; ++k) mkdir(dir.File(".d" + std::to_string(k)).c_str(), 0755);
      for (int k = 0; k < 200; ++k) unlink(dir.File(".t" + std::to_string(k)).c_str());
      for (int k = 0; k < 50; ++k) rmdir(dir.File(".d" + std::to_string(k)).c_str());
    }
  });
  int failures = 0;
  std::string message;
  for (int round = 0; round < 300; ++round) {
    try {
      const std::vector<std::string> files = CollectBatchFiles({dir.path().string()}, true, "");
      EXPECT_EQ(files, std::vector<std::string>{dir.File("m.bms")});
    } catch (const std::exception& e) {
      ++failures;
      message = e.what();
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0) << message;
}

}  // namespace
}  // namespace velmora
