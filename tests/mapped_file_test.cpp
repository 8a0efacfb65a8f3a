// Big files read in place from a mapping: the copy that survives a file cut short under it, and
// missions converted from a mapping, which must show and write what reading them gives, also when
// the file is cut short or changed on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "batch/batch.h"
#include "batch/disk_store.h"
#include "core/bytes.h"
#include "core/failure.h"
#include "mission/mission.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::MakeMission;
using testing::RecordingUi;
using testing::TempDir;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  return bytes;
}

// Bigger than a page on every system we run on, so a cut leaves whole pages behind the new end.
constexpr std::size_t kFileSize = std::size_t{256} << 10;

TEST(MappedFile, ACopyFromAFileCutShortUnderTheMappingFails) {
  TempDir dir;
  const std::string bytes = Pattern(kFileSize);
  dir.Write("f", bytes);
  const std::shared_ptr<const platform::MappedFile> mapped =
      OrThrow(platform::MapFile(dir.File("f"), 1));
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->size(), bytes.size());
  std::string copy(bytes.size(), '\0');
  ASSERT_TRUE(platform::CopyFromMapping(&copy[0], mapped->data(), copy.size()));
  EXPECT_EQ(copy, bytes);
  EXPECT_TRUE(mapped->Unchanged());

  std::filesystem::resize_file(dir.File("f"), 100);
  EXPECT_FALSE(mapped->Unchanged());
  // Again and again, and on another thread: the handler is there each time.
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(platform::CopyFromMapping(&copy[0], mapped->data(), copy.size())) << k;
    EXPECT_FALSE(platform::CopyFromMapping(&copy[0], mapped->data() + kFileSize - 8, 8)) << k;
  }
  bool other = true;
  std::thread([&] {
    other = platform::CopyFromMapping(&copy[0], mapped->data(), copy.size());
  }).join();
  EXPECT_FALSE(other);
  // What is still there copies as before.
  copy.assign(100, '\0');
  EXPECT_TRUE(platform::CopyFromMapping(&copy[0], mapped->data(), copy.size()));
  EXPECT_EQ(copy, bytes.substr(0, 100));
}

TEST(MappedFile, OnlyRegularFilesOfTheSizeAskedForAreMapped) {
  TempDir dir;
  dir.Write("f", Pattern(1000));
  dir.Write("empty", "");
  std::filesystem::create_directory(dir.path() / "folder");
  const auto mapped = platform::MapFile(dir.File("f"), 1000);
  ASSERT_TRUE(mapped);
  EXPECT_NE(*mapped, nullptr);
  // Each of these is read instead, which says what is wrong with it; the failure names it.
  for (const char* name : {"missing", "empty", "folder"}) {
    const auto refused = platform::MapFile(dir.File(name), 1);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().path, dir.File(name));
  }
  EXPECT_FALSE(platform::MapFile(dir.File("f"), 1001));
}

// Reads past the end of a file cut short under its mapping, outside any copy.
void TouchPastTheEnd(const std::string& path) {
  const auto result = platform::MapFile(path, 1);
  if (!result) std::_Exit(3);
  const std::shared_ptr<const platform::MappedFile> mapped = *result;
  std::filesystem::resize_file(path, 0);
  const volatile char* last = mapped->data() + mapped->size() - 1;
  std::printf("%d\n", *last);
}

void ExitQuietly(int, siginfo_t*, void*) {
  std::_Exit(42);
}

TEST(MappedFileDeathTest, AFaultOutsideACopyIsNotTakenForOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  dir.Write("f", Pattern(kFileSize));
  EXPECT_DEATH(TouchPastTheEnd(dir.File("f")), "");
  // A handler that was there before gets the fault.
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_sigaction = ExitQuietly;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        TouchPastTheEnd(dir.File("f"));
      },
      ::testing::ExitedWithCode(42), "");
}

// The disk, mapping every file however small (or none), with a step to act at just before an
// output is written and just after a file is mapped.
class HookedDisk : public DiskFileStore {
 public:
  explicit HookedDisk(bool map) { MapFilesFrom(map ? 1 : std::size_t{1} << 40); }
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override {
    std::shared_ptr<const platform::MappedFile> mapped = DiskFileStore::MapFile(path);
    if (mapped != nullptr) ++mapped_count;
    if (after_map) after_map(path);
    return mapped;
  }
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published) override {
    if (before_write) before_write(source);
    return DiskFileStore::WriteMap(path, output, source, copies, published);
  }

  std::function<void(const std::string&)> after_map, before_write;
  int mapped_count = 0;
};

// Records every call, and acts when the question is asked.
class AskingUi : public RecordingUi {
 public:
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    if (on_question) on_question();
    return RecordingUi::AskOkCancel(text, caption);
  }
  std::function<void()> on_question;
};

struct Outcome {
  std::vector<std::string> calls;
  std::string failure;
  std::map<std::string, std::string> files;  // everything in the folder afterwards
  int32_t replaced = 0;
  int mapped = 0;
};

struct Hooks {
  std::function<void(const std::string&)> after_map, before_write;
  std::function<void()> on_question;
};

// Converts the missions in dir (which keeps its inputs as given, the outputs of an earlier run
// removed) with the files mapped or read.
Outcome Convert(const TempDir& dir, const std::map<std::string, std::string>& inputs, bool map,
                unsigned jobs = 1, bool answer = true, const Hooks& hooks = {}) {
  for (const std::string& name : dir.Names()) std::filesystem::remove(dir.path() / name);
  std::vector<std::string> paths;
  for (const auto& [name, bytes] : inputs) {
    dir.Write(name, bytes);
    paths.push_back(dir.File(name));
  }
  AskingUi ui;
  ui.default_answer = answer;
  ui.on_question = hooks.on_question;
  BatchState state;
  ReplaceTables tables;
  tables.ParseReplaceTable();
  HookedDisk files(map);
  files.after_map = hooks.after_map;
  files.before_write = hooks.before_write;
  BatchContext ctx{ui, state, tables, files};
  BatchOptions options;
  options.jobs = jobs;
  Outcome outcome;
  const BatchRun run = RunBatch(ctx, paths, options);
  if (run.error) outcome.failure = run.error->Message();
  outcome.calls = ui.calls;
  for (const std::string& name : dir.Names()) outcome.files[name] = dir.Read(name);
  outcome.replaced = state.ReplaceCount();
  outcome.mapped = files.mapped_count;
  return outcome;
}

void ExpectSame(const Outcome& read, const Outcome& mapped, const std::string& what) {
  EXPECT_EQ(read.calls, mapped.calls) << what;
  EXPECT_EQ(read.failure, mapped.failure) << what;
  EXPECT_EQ(read.replaced, mapped.replaced) << what;
  EXPECT_EQ(read.files.size(), mapped.files.size()) << what;
  for (const auto& [name, bytes] : read.files) {
    ASSERT_EQ(mapped.files.count(name), 1u) << what << ": " << name;
    EXPECT_TRUE(mapped.files.at(name) == bytes) << what << ": " << name << " differs";
  }
}

constexpr std::size_t kPiece = std::size_t{1} << 20;  // outputs are written in pieces this big

// A mission of a few pieces (of records records) whose ids are replaced, one of them across the
// end of the first piece.
std::string MissionAcrossPieces(std::size_t records = 15000) {
  const auto skip = static_cast<uint16_t>((kPiece - 2 - kMissionHeaderSize) % kRecordSize);
  const std::size_t across = (kPiece - 2 - kMissionHeaderSize - skip) / kRecordSize;
  std::vector<int32_t> ids(records);
  const int32_t cycle[] = {1292, 1106, 2010, -89380, 4356, 0};
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = cycle[i % 6];
  ids[across] = -89380;  // to 6666: every byte changes
  std::string bytes = MakeMission("Across", ids, {}, skip, 0);
  EXPECT_EQ(ReadU32Le(bytes, kPiece - 2), static_cast<uint32_t>(-89380));
  return bytes;
}

std::string WithLastId(std::string bytes, int32_t id) {
  WriteU32Le(bytes, bytes.size() - kRecordSize, static_cast<uint32_t>(id));
  return bytes;
}

// A mission of many pieces, more than are made at once.
std::string MissionOfManyPieces() {
  return MissionAcrossPieces(80000);
}

TEST(MappedMission, ShowsAndWritesWhatReadingTheFileDoes) {
  const std::string across = MissionAcrossPieces();
  const std::vector<int32_t> kept(40, 1106);
  struct Case {
    const char* what;
    std::string bytes;
    bool answer = true;
  };
  const Case cases[] = {
      {"replaced, across pieces", across},
      {"replaced, many pieces", MissionOfManyPieces()},
      {"nothing replaced, saved", MakeMission("Kept", kept)},
      {"nothing replaced, cancelled", MakeMission("Kept", kept), false},
      {"no records", MakeMission("Empty", {})},
      {"unknown id in the last record", WithLastId(across, 1000)},
      {"records cut short", across.substr(0, across.size() - 1)},
      {"skipped blocks past the end", MakeMission("Skip", {1292}, {}, 40000, 40000)},
      {"already converted", MakeMission("KW_Done", {1292})},
      {"not a mission", "BMS\x12" + across.substr(4)},
      {"shorter than a header", across.substr(0, kMissionHeaderSize - 1)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::map<std::string, std::string> inputs{{"m.bms", c.bytes}};
    const Outcome read = Convert(dir, inputs, false, 1, c.answer);
    const Outcome mapped = Convert(dir, inputs, true, 1, c.answer);
    ExpectSame(read, mapped, c.what);
    EXPECT_EQ(read.mapped, 0) << c.what;
    EXPECT_EQ(mapped.mapped, 1) << c.what;
  }
  // The first case did write, with its ids replaced, the one across two pieces too.
  const Outcome replaced = Convert(dir, {{"m.bms", across}}, true);
  ASSERT_EQ(replaced.files.count("KW_m.bms"), 1u);
  EXPECT_EQ(ReadU32Le(replaced.files.at("KW_m.bms"), kPiece - 2), 6666u);
  EXPECT_EQ(replaced.replaced, 10000);
}

// The pieces of a mission's output are made on the threads its conversion may use, one round while
// the one before is written: on any number of them the output is the one made from its bytes.
TEST(MappedMission, AnOutputOfManyPiecesIsTheSameOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string bytes = MissionOfManyPieces();
  dir.Write("m.bms", bytes);
  ReplaceTables tables;
  tables.ParseReplaceTable();
  const Conversion expected =
      ConvertMissionBytes(dir.File("m.bms"), ByteBuffer(bytes), tables, ThreadShare(1));
  ASSERT_TRUE(expected.output.has_value());
  for (const unsigned threads : {1u, 2u, 3u, 0u}) {
    HookedDisk files(true);
    InputReader input(files, dir.File("m.bms"), nullptr, true, ThreadShare(threads));
    const Conversion value = ConvertMission(input, tables);
    ASSERT_EQ(files.mapped_count, 1) << threads;
    ASSERT_TRUE(value.output.has_value() && value.output->InPieces()) << threads;
    EXPECT_EQ(value.output->Size(), bytes.size()) << threads;
    const std::optional<std::string> made = value.output->Gather();
    ASSERT_TRUE(made.has_value()) << threads;
    EXPECT_TRUE(*made == expected.output->bytes()) << threads;
    EXPECT_EQ(value.replaced, expected.replaced) << threads;
  }
}

TEST(MappedMission, ABatchOnSeveralThreadsShowsAndWritesWhatOneReadingThreadDoes) {
  const std::string across = MissionAcrossPieces();
  const std::map<std::string, std::string> inputs{
      {"a.bms", MakeMission("Kept", std::vector<int32_t>(40, 1106))},
      {"b.bms", across},
      {"c.bms", WithLastId(across, 1000)},
      {"d.bms", MakeMission("KW_Done", {1292})},
      {"e.bms", across.substr(0, 300000)},
      {"f.bms", MakeMission("More", {1292, 2010})},
  };
  TempDir dir;
  for (bool answer : {true, false}) {
    const Outcome read = Convert(dir, inputs, false, 1, answer);
    const Outcome mapped = Convert(dir, inputs, true, 4, answer);
    ExpectSame(read, mapped, answer ? "saved" : "cancelled");
    EXPECT_GE(mapped.mapped, 6);
  }
}

// A mapped mission changed after it was checked: once the question was shown the batch ends with a
// failure naming the file and nothing of the output is left; before anything was shown about it,
// it is read again as it is then and converted from that, as if it had been read in its turn.
TEST(MappedMission, AFileChangedBeforeItIsWrittenFailsOnceShownAndIsReadAgainBefore) {
  const std::string across = MissionAcrossPieces();
  const std::string kept = MakeMission("Kept", std::vector<int32_t>(8000, 1106));
  const auto cut = [](std::uintmax_t size) {
    return [size](const std::string& path) { std::filesystem::resize_file(path, size); };
  };
  const auto grow = [](const std::string& path) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + 1);
  };
  struct Case {
    const char* what;
    std::string bytes;
    Hooks hooks;
    bool fails;
  };
  TempDir dir;
  const std::string input = dir.File("m.bms");
  const Case cases[] = {
      {"cut while the question is asked", kept, {{}, {}, [&] { cut(5000)(input); }}, true},
      {"cut to nothing before the write", across, {{}, cut(0), {}}, false},
      {"cut inside the last piece before the write",
       across,
       {{}, cut(across.size() - 9000), {}},
       false},
      {"grown before the write", across, {{}, grow, {}}, false},
  };
  for (bool unnamed : {true, false}) {
    platform::UseUnnamedTemporaries(unnamed);
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (unnamed ? "" : ", named temporary");
      const Outcome mapped = Convert(dir, {{"m.bms", c.bytes}}, true, 1, true, c.hooks);
      if (c.fails) {
        EXPECT_EQ(mapped.failure, input + ": Error reading file. It changed while it was read.")
            << what;
        EXPECT_EQ(mapped.files.size(), 1u) << what;  // the input alone
        EXPECT_EQ(mapped.files.count("m.bms"), 1u) << what;
        continue;
      }
      // The file as the first change left it, read in its turn.
      dir.Write("m.bms", c.bytes);
      c.hooks.before_write(input);
      const Outcome read = Convert(dir, {{"m.bms", dir.Read("m.bms")}}, false);
      EXPECT_EQ(mapped.failure, "") << what;
      EXPECT_EQ(mapped.calls, read.calls) << what;
      EXPECT_EQ(mapped.files.count("KW_m.bms"), read.files.count("KW_m.bms")) << what;
      if (read.files.count("KW_m.bms") != 0) {
        EXPECT_TRUE(mapped.files.at("KW_m.bms") == read.files.at("KW_m.bms")) << what;
      }
    }
  }
  platform::UseUnnamedTemporaries(true);
}

TEST(MappedMission, AFileCutShortWhileItIsCheckedIsReadAsItIsThen) {
  const std::string across = MissionAcrossPieces();
  const std::string done = MakeMission("KW_Done", std::vector<int32_t>(100, 1292));
  struct Case {
    const std::string& bytes;
    std::size_t size;
  };
  // Cut inside the first page, the mapping shows zeros there (the name still reads "KW_Do").
  const Case cases[] = {{across, 0},
                        {across, 100},
                        {across, 700},
                        {done, 10},
                        {across, across.size() / 2},
                        {across, across.size() - 100}};
  TempDir dir;
  for (const Case& c : cases) {
    Hooks hooks;
    hooks.after_map = [&c](const std::string& path) { std::filesystem::resize_file(path, c.size); };
    const Outcome mapped = Convert(dir, {{"m.bms", c.bytes}}, true, 1, true, hooks);
    const Outcome read = Convert(dir, {{"m.bms", c.bytes.substr(0, c.size)}}, false);
    ASSERT_EQ(mapped.mapped, 1) << c.size;
    ExpectSame(read, mapped, "cut to " + std::to_string(c.size));
  }
}

// Rewrites the file at path in place with bytes of its own size and puts its modification time
// back, as a tool that keeps times does.
void RewriteKeepingTime(const std::string& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// The second map, converted ahead while the first waits at its question, is rewritten in place with
// its time put back: it is converted again in its turn from its new bytes, as with one job.
TEST(ChangedInPlace, AMapConvertedAheadAndRewrittenWithItsTimePutBackIsConvertedAgain) {
  TempDir dir;
  const std::string old_b = MakeMission("B", {1106, 1106});
  const std::string new_b = MakeMission("B", {1292, 1106});
  for (const unsigned jobs : {1u, 4u}) {
    const Outcome outcome =
        Convert(dir, {{"a.bms", MakeMission("A", {1106})}, {"b.bms", old_b}}, false, jobs, true,
                {{}, {}, [&] {
                   // Time for the look-ahead to convert b.bms.
                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   RewriteKeepingTime(dir.File("b.bms"), new_b);
                 }});
    EXPECT_EQ(outcome.failure, "") << jobs;
    ASSERT_EQ(outcome.files.count("KW_b.bms"), 1u) << jobs;
    EXPECT_EQ(ReadU32Le(outcome.files.at("KW_b.bms"), kMissionHeaderSize), 2010u) << jobs;
    EXPECT_EQ(outcome.replaced, 1) << jobs;
  }
}

// A mapped mission rewritten in place while its question waits, its time put back, never gives an
// output mixed from the two: the batch ends with a failure naming it, and nothing is written.
TEST(ChangedInPlace, AMappedMissionRewrittenWhileItsQuestionWaitsFailsWithNothingWritten) {
  TempDir dir;
  const std::string old_m = MakeMission("M", std::vector<int32_t>(3000, 1106));
  std::vector<int32_t> ids(3000, 1106);
  ids[2999] = 1292;
  const std::string new_m = MakeMission("N", ids);
  for (const unsigned jobs : {1u, 4u}) {
    const Outcome outcome =
        Convert(dir, {{"m.bms", old_m}}, true, jobs, true,
                {{}, {}, [&] { RewriteKeepingTime(dir.File("m.bms"), new_m); }});
    EXPECT_EQ(outcome.failure,
              dir.File("m.bms") + ": Error reading file. It changed while it was read.")
        << jobs;
    EXPECT_EQ(outcome.files.size(), 1u) << jobs;
  }
}

// The same change made through another program's mapping of the file, whose pages were written
// before: the system keeps the file's times as they were, and only its bytes tell, in the first
// piece of the output or in the last of many, in an id or in a byte no check reads. Once the
// question was shown the batch fails; before, the file is converted again as it is then.
TEST(ChangedInPlace, AMappedMissionChangedWithItsTimesKeptIsToldByItsBytes) {
  std::vector<int32_t> ids(3000, 1106);
  const std::string small = MakeMission("M", ids);
  ids[1500] = 1292;
  const std::string many = MissionOfManyPieces();
  std::string many_changed = many;
  many_changed[many.size() - 50] ^= 1;  // inside the last record, past its id
  const struct {
    const char* what;
    std::string old_m, new_m;
    bool asked;  // nothing is replaced, so the question comes before the write
  } cases[] = {{"an id", small, MakeMission("M", ids), true},
               {"a byte of the last piece", many, many_changed, false}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("m.bms", c.old_m);
    const int fd = ::open(dir.File("m.bms").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* const shared = ::mmap(nullptr, c.old_m.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(shared, MAP_FAILED);
    // Every page written once, so later writes leave the times alone.
    std::memcpy(shared, c.old_m.data(), c.old_m.size());
    AskingUi ui;
    BatchState state;
    HookedDisk files(true);
    files.before_write = [&](const std::string&) {
      std::memcpy(shared, c.new_m.data(), c.new_m.size());
    };
    ReplaceTables tables;
    tables.ParseReplaceTable();
    BatchContext ctx{ui, state, tables, files};
    const BatchRun run = RunBatch(ctx, {dir.File("m.bms")}, BatchOptions());
    const std::string failure = run.error ? run.error->Message() : std::string();
    ::munmap(shared, c.old_m.size());
    ::close(fd);
    if (c.asked) {
      EXPECT_EQ(failure, dir.File("m.bms") + ": Error reading file. It changed while it was read.")
          << c.what;
      EXPECT_FALSE(dir.Has("KW_m.bms")) << c.what;
      continue;
    }
    EXPECT_EQ(failure, "") << c.what;
    const Conversion again =
        ConvertMissionBytes(dir.File("m.bms"), ByteBuffer(c.new_m), tables, ThreadShare(1));
    ASSERT_TRUE(dir.Has("KW_m.bms") && again.output.has_value()) << c.what;
    EXPECT_TRUE(dir.Read("KW_m.bms") == again.output->bytes()) << c.what;
  }
}

}  // namespace
}  // namespace velmora
