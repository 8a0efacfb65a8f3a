// A batch that converts files ahead on several threads must show, ask and write exactly what the
// one-thread batch does: the same batches run both ways and are compared call for call and file
// for file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <thread>

#include "batch/batch.h"
#include "batch/explain.h"
#include "batch/look_ahead.h"
#include "batch/memory_store.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/thread_pool.h"
#include "tests/builders/packed_project.h"
#include "tests/cli_support.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::RecordingUi;
using testing::TempDir;

// Files in memory, looked up whatever the letter case of their names (as on Windows), so an input
// can be an output written earlier in the same batch. Safe for reading ahead: every file carries
// a version that changes whenever it is written.
class FoldingStore : public FileStore {
 public:
  std::string ReadFile(const std::string& path) override {
    if (read_delay.count() > 0) Delay();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(Key(path));
    if (it == files_.end()) throw Failure(path, "Cannot open file. No such file.");
    return it->second.bytes;
  }
  bool IsFile(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(Key(path)) != 0;
  }
  bool WriteOutput(const std::string& path, const Output& output, const std::string&) override {
    const std::optional<std::string> bytes = output.Gather();
    if (!bytes) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == unwritable) throw Failure(path, "Cannot create file. Access denied.");
    Put(path, *bytes);
    return true;
  }
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.count(Key(to)) != 0) return {SideFileResult::Kept, {}};
    const auto it = files_.find(Key(from));
    if (it == files_.end()) return {SideFileResult::Absent, {}};
    const std::string bytes = it->second.bytes;
    Put(to, bytes);
    return {};
  }
  // A file's version stands in for its time: a later write is newer.
  std::optional<int64_t> ModifiedTime(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(Key(path));
    if (it == files_.end()) return std::nullopt;
    return static_cast<int64_t>(it->second.version);
  }
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(Key(path));
    if (it == files_.end()) return std::nullopt;
    platform::FileStamp stamp;
    stamp.file = it->second.version;
    stamp.size = it->second.bytes.size();
    return stamp;
  }

  void Put(const std::string& path, std::string_view bytes) {
    File& file = files_[Key(path)];
    file.name = path;
    file.bytes.assign(bytes.data(), bytes.size());
    file.version = ++versions_;
  }
  // Every file under the name it was first written by, with its bytes.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, file] : files_) out[file.name] = file.bytes;
    return out;
  }
  int MostReadsAtOnce() const { return most_at_once_; }

  std::string unwritable;
  std::chrono::milliseconds read_delay{0};

 private:
  struct File {
    std::string name, bytes;
    uint64_t version = 0;
  };
  static std::string Key(const std::string& path) { return LowerCase(path); }
  void Delay() {
    const int now = ++reading_;
    for (int seen = most_at_once_; now > seen && !most_at_once_.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(read_delay);
    --reading_;
  }

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  uint64_t versions_ = 0;
  std::atomic<int> reading_{0}, most_at_once_{0};
};

// What a batch showed and left behind.
struct Outcome {
  std::vector<std::string> calls;
  std::vector<std::string> reports;
  std::string failure;
  int32_t replaced = 0;
  bool done_flag = false;
  std::map<std::string, std::string> files;
};

struct BatchSetup {
  std::map<std::string, std::string> files;
  std::vector<std::string> paths;
  std::deque<bool> answers;
  std::string unwritable;
  bool keep_going = false;
  bool update = false;
  bool output_dir = false;  // every output into o/
};

// Every field of an explanation, as one text.
std::string ExplanationText(const Explanation& e) {
  std::string text = "refusal=" + e.refusal + " more=" + std::to_string(e.moreUnknownIds);
  for (const UnknownId& id : e.unknownIds) {
    text += " unknown=" + id.id + "x" + std::to_string(id.count) + "@" +
            std::to_string(id.record.value_or(-1)) + "/" + std::to_string(id.offset.value_or(-1)) +
            "/" + std::to_string(id.line.value_or(-1)) + "/" +
            std::to_string(id.sourceLine.value_or(-1)) + "/" + id.element;
  }
  for (const ReplacedId& pair : e.replaced) {
    text += " replaced=" + pair.oldId + ">" + pair.newId + "x" + std::to_string(pair.count);
  }
  text += " checked=" + std::to_string(e.idsChecked) +
          " before=" + e.missionNameBefore.value_or("-") +
          " after=" + e.missionNameAfter.value_or("-") + " output=" + e.output +
          " shortened=" + e.shortenedFrom;
  for (const SideFileOutcome& side : e.sideFiles) {
    text += " side=" + side.extension + std::to_string(static_cast<int>(side.result)) + side.target;
  }
  return text;
}

Outcome RunWith(const BatchSetup& setup, unsigned jobs, uint64_t budget = 0) {
  FoldingStore store;
  // Outputs are written after the maps, so they are newer.
  for (const bool outputs : {false, true}) {
    for (const auto& [path, bytes] : setup.files) {
      if ((FileName(path).rfind("KW_", 0) == 0) == outputs) store.Put(path, bytes);
    }
  }
  store.unwritable = setup.unwritable;
  RecordingUi ui;
  ui.answers = setup.answers;
  BatchState state;
  BatchContext ctx{ui, state, BuiltInTables(), store};
  Outcome outcome;
  BatchOptions options;
  options.jobs = jobs;
  options.memory_budget = budget;
  options.keep_going = setup.keep_going;
  options.update = setup.update;
  if (setup.output_dir) options.output_dirs.assign(setup.paths.size(), "o/");
  options.on_outcome = [&](const FileReport& report) {
    std::string line = report.path + " " + ResultName(report) + " " +
                       std::to_string(static_cast<int>(report.outcome)) + " " + report.Reason();
    for (const std::string& output : report.outputs) line += " " + output;
    // What the batch found out about the file is the same whichever thread converted it.
    outcome.reports.push_back(line + " | " + ExplanationText(report.explanation));
  };
  const BatchRun run = RunBatch(ctx, setup.paths, options);
  if (run.error) outcome.failure = run.error->Message();
  outcome.calls = ui.calls;
  outcome.replaced = state.ReplaceCount();
  outcome.done_flag = state.DoneFlag();
  outcome.files = store.Contents();
  return outcome;
}

void ExpectSame(const Outcome& one, const Outcome& many, const std::string& what) {
  EXPECT_EQ(one.calls, many.calls) << what;
  EXPECT_EQ(one.reports, many.reports) << what;
  EXPECT_EQ(one.failure, many.failure) << what;
  EXPECT_EQ(one.replaced, many.replaced) << what;
  EXPECT_EQ(one.done_flag, many.done_flag) << what;
  EXPECT_TRUE(one.files == many.files) << what;
}

std::string ProjectText(std::mt19937& rng, const std::string& name, const std::vector<int>& ids) {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<NILE_PROJECT>\r\n";
  if (rng() % 8 != 0) text += "\t<MISSION_NAME>" + name + "</MISSION_NAME>\r\n";
  for (int id : ids) {
    text += "\t<OBJECT>\r\n\t\t<TYPE_ID>" + std::to_string(id) + "</TYPE_ID>\r\n\t</OBJECT>\r\n";
  }
  return text + "</NILE_PROJECT>\r\n";
}

// A map of a random kind with ids that are replaced, kept or refused, or one of the ways a map
// is refused or makes the batch fail.
std::string RandomMap(std::mt19937& rng, const std::string& ext) {
  static const int kIds[] = {1292, 2010, 1106, 1106, 1106, 1107};
  std::vector<int> ids(rng() % 5);
  for (int& id : ids) id = kIds[rng() % (rng() % 6 == 0 ? 6 : 5)];
  const std::string name = rng() % 10 == 0 ? "KW_Done" : "Map" + std::to_string(rng() % 100);
  if (ext == ".bms") {
    if (rng() % 12 == 0) return "not a mission";
    return testing::MakeMission(name, std::vector<int32_t>(ids.begin(), ids.end()));
  }
  std::string text = ProjectText(rng, name, ids);
  if (rng() % 12 == 0) text = "<NILE_PROJECT><broken></NILE_PROJECT>\r\n";
  if (ext == ".npj") return text;
  const ProjectKind kind = rng() % 2 == 0 ? ProjectKind::PackedV1 : ProjectKind::PackedV0;
  std::string packed = testing::PackedProject(kind, text, "Map");
  if (rng() % 15 == 0) packed.resize(packed.size() - 6);  // damaged: the batch fails there
  return packed;
}

BatchSetup RandomBatch(std::mt19937& rng) {
  static const char* const kExts[] = {".bms", ".npj", ".npz", ".BMS", ".Npz", ".txt", ""};
  BatchSetup setup;
  std::vector<std::string> pool;
  const int maps = 1 + static_cast<int>(rng() % 9);
  for (int k = 0; k < maps; ++k) {
    const std::string ext = kExts[rng() % 7];
    const std::string base = "d/m" + std::to_string(k);
    const std::string path = base + ext;
    pool.push_back(path);
    if (rng() % 15 == 0) continue;  // named but missing: the batch fails there
    setup.files[path] = RandomMap(rng, LowerCase(ext));
    if (rng() % 3 == 0) setup.files[base + ".wac"] = "side " + std::to_string(k);
    if (rng() % 5 == 0) setup.files["d/KW_m" + std::to_string(k) + ".bin"] = "left alone";
  }
  // An input that is an output written earlier in the batch: the same name in other letters.
  if (rng() % 3 == 0) pool.push_back("d/kw_" + FileName(pool[rng() % pool.size()]));
  if (rng() % 4 == 0) pool.push_back("d/KW_" + FileName(pool[rng() % pool.size()]));
  const int count = 1 + static_cast<int>(rng() % 12);
  for (int k = 0; k < count; ++k) setup.paths.push_back(pool[rng() % pool.size()]);  // repeats
  for (int k = 0; k < 12; ++k) setup.answers.push_back(rng() % 2 == 0);
  if (rng() % 10 == 0) setup.unwritable = "d/KW_" + FileName(setup.paths[rng() % count]);
  setup.keep_going = rng() % 3 == 0;
  setup.output_dir = rng() % 5 == 0;
  setup.update = rng() % 4 == 0;
  // Outputs already there, written after their maps: up to date under update.
  for (int k = 0; setup.update && k < 3; ++k) {
    const std::string& path = pool[rng() % pool.size()];
    setup.files[(setup.output_dir ? "o/KW_" : "d/KW_") + FileName(path)] = "older output";
  }
  return setup;
}

TEST(ParallelBatch, ShowsAndWritesWhatTheOneThreadBatchDoes) {
  std::mt19937 rng(20261222);
  int failed = 0, asked = 0, reread = 0, up_to_date = 0, kept_going = 0;
  for (int round = 0; round < 300; ++round) {
    const BatchSetup setup = RandomBatch(rng);
    const Outcome one = RunWith(setup, 1);
    const unsigned jobs = 2 + rng() % 7;
    // A budget of one byte lets only the next file in turn go ahead.
    const uint64_t budget = rng() % 4 == 0 ? 1 : 0;
    std::string what = "round " + std::to_string(round) + ", " + std::to_string(jobs) + " jobs:";
    for (const std::string& path : setup.paths) what += " " + path;
    ExpectSame(one, RunWith(setup, jobs, budget), what);
    failed += one.failure.empty() ? 0 : 1;
    asked += std::count_if(one.calls.begin(), one.calls.end(),
                           [](const std::string& c) { return c.rfind("AskOkCancel|", 0) == 0; });
    up_to_date += std::count_if(one.reports.begin(), one.reports.end(), [](const std::string& r) {
      return r.find(" up to date") != std::string::npos;
    });
    kept_going += setup.keep_going &&
                  std::any_of(one.reports.begin(), one.reports.end(), [](const std::string& r) {
                    return r.find(" failed ") != std::string::npos;
                  });
    reread += std::count_if(setup.paths.begin(), setup.paths.end(),
                            [](const std::string& p) { return FileName(p).rfind("kw_", 0) == 0; });
  }
  // The mix reaches every outcome.
  EXPECT_GT(failed, 10);
  EXPECT_GT(asked, 50);
  EXPECT_GT(reread, 10);
  EXPECT_GT(up_to_date, 5);
  EXPECT_GT(kept_going, 5);
}

TEST(ParallelBatch, AFailureEndsTheBatchWithNothingOfTheFilesAfterIt) {
  BatchSetup setup;
  for (int k = 0; k < 8; ++k) {
    setup.files["d/m" + std::to_string(k) + ".bms"] = testing::MakeMission("Map", {1292});
  }
  setup.files["d/m3.npz"] = "1ZPN damaged";
  setup.paths = {"d/m0.bms", "d/m1.bms", "d/m2.bms", "d/m3.npz", "d/m4.bms", "d/m5.bms"};
  const Outcome many = RunWith(setup, 8);
  ExpectSame(RunWith(setup, 1), many, "failure");
  EXPECT_NE(many.failure.find("d/m3.npz"), std::string::npos);
  EXPECT_EQ(many.files.count("d/KW_m2.bms"), 1u);
  EXPECT_EQ(many.files.count("d/KW_m4.bms"), 0u);
  EXPECT_EQ(many.files.count("d/KW_m5.bms"), 0u);
}

TEST(ParallelBatch, TheMemoryBudgetHoldsFilesBackUntilTheirTurn) {
  FoldingStore store;
  std::vector<std::string> paths;
  for (int k = 0; k < 6; ++k) {
    paths.push_back("d/m" + std::to_string(k) + ".bms");
    store.Put(paths.back(), testing::MakeMission("Map", {1292, 1106}));
  }
  store.read_delay = std::chrono::milliseconds(20);
  RecordingUi ui;
  BatchState state;
  BatchContext ctx{ui, state, BuiltInTables(), store};
  BatchOptions options;
  options.jobs = 6;
  options.memory_budget = 1;
  RunBatch(ctx, paths, options);
  EXPECT_EQ(store.MostReadsAtOnce(), 1);
  EXPECT_EQ(ui.Of("SetStatus").back(), "6 replaced");
}

// On a real disk: an input that is a link to an output the batch writes before the input's turn
// is read as it is then.
TEST(ParallelBatch, AnInputLinkedToAnEarlierOutputIsReadInItsTurn) {
  const auto run = [](unsigned jobs) {
    TempDir dir;
    testing::WriteFileBytes(dir.path() / "a.bms", testing::MakeMission("A", {1292}));
    testing::WriteFileBytes(dir.path() / "KW_a.bms", testing::MakeMission("Old", {1106}));
    std::filesystem::create_symlink("KW_a.bms", dir.path() / "b.bms");
    testing::TestBatch batch;
    BatchOptions options;
    options.jobs = jobs;
    RunBatch(batch.ctx, {dir.File("a.bms"), dir.File("b.bms")}, options);
    std::vector<std::string> calls;
    for (std::string call : batch.ui.calls) {
      const std::size_t at = call.find(dir.path().string());
      if (at != std::string::npos) call.replace(at, dir.path().string().size(), "DIR");
      calls.push_back(call);
    }
    return std::make_pair(calls, dir.Names());
  };
  const auto one = run(1);
  EXPECT_EQ(one, run(8));
  // b.bms was read after a.bms's output replaced what the link points to: a converted map.
  EXPECT_NE(std::find(one.first.begin(), one.first.end(),
                      "ShowNote|Map already converted !!\n\nDIR/b.bms"),
            one.first.end());
}

// Identical projects with a DOCTYPE of many notations come out identical, with one job or many.
TEST(ParallelBatch, TheSameProjectAlwaysGivesTheSameBytes) {
  std::string notations;
  for (int i = 0; i < 16; ++i) notations += "<!NOTATION n" + std::to_string(i) + " SYSTEM \"s\">";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE NILE_PROJECT [" + notations +
      "]>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>M</MISSION_NAME>\r\n"
      "\t<OBJECT>\r\n\t\t<TYPE_ID>1292</TYPE_ID>\r\n\t</OBJECT>\r\n</NILE_PROJECT>\r\n";
  std::vector<std::string> outputs;
  for (const unsigned jobs : {1u, 15u}) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.npj", "b.npj", "c.npj"}) {
      testing::WriteFileBytes(dir.path() / name, text);
      paths.push_back(dir.File(name));
    }
    testing::TestBatch batch;
    BatchOptions options;
    options.jobs = jobs;
    RunBatch(batch.ctx, paths, options);
    for (const char* name : {"KW_a.npj", "KW_b.npj", "KW_c.npj"}) {
      outputs.push_back(testing::ReadFileBytes(dir.path() / name));
    }
  }
  for (const std::string& output : outputs) EXPECT_EQ(output, outputs[0]);
  EXPECT_NE(outputs[0].find("<!NOTATION n0 SYSTEM \"s\" >\r\n<!NOTATION n1 SYSTEM"),
            std::string::npos)
      << outputs[0];
}

// A batch's context over files in memory, for a look-ahead of its own.
struct AheadSetup {
  FoldingStore store;
  RecordingUi ui;
  BatchState state;
  BatchContext ctx{ui, state, BuiltInTables(), store};
};

// A converter that shows what it read, and runs short of memory on any thread but the batch's.
std::thread::id g_batch_thread;
Conversion NotingConverter(InputReader& input, const ReplaceTables&) {
  const ByteBuffer bytes = input.Read();
  if (std::this_thread::get_id() != g_batch_thread) {
    if (bytes.view().find("big") != std::string_view::npos) throw std::bad_alloc();
  }
  Conversion value;
  value.Note(input.path() + ": " + std::string(bytes.view()));
  return value;
}

// A value made ahead stands for its file only while the file is as it was read, and only when it
// did not run short of memory ahead (perhaps only because other files were converted beside it):
// otherwise the file is converted again in its turn.
TEST(ParallelBatch, AValueMadeAheadIsMadeAgainWhenItsFileChangedOrMemoryRanShort) {
  g_batch_thread = std::this_thread::get_id();
  AheadSetup batch;
  FoldingStore& store = batch.store;
  const std::vector<std::string> paths = {"d/f0", "d/f1", "d/f2", "d/f3"};
  store.Put("d/f0", "first");
  store.Put("d/f1", "old");
  store.Put("d/f2", "big");
  store.Put("d/f3", "same");
  const std::vector<ConvertFn> converters(paths.size(), &NotingConverter);
  std::vector<std::string> notes;
  {
    WorkingThreads threads(4);
    const HeldThread batch_thread(&threads);
    LookAhead ahead(batch.ctx, paths, converters, threads, uint64_t{1} << 30);
    // Every file gets converted ahead while the first one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Conversion first = ahead.Take(0, &NotingConverter, store);
    store.Put("d/f1", "new");
    for (std::size_t i = 1; i < paths.size(); ++i) {
      Conversion value = ahead.Take(i, &NotingConverter, store);
      ASSERT_FALSE(value.failure) << paths[i];
      notes.push_back(value.shown.at(0).text);
    }
    notes.insert(notes.begin(), first.shown.at(0).text);
  }
  EXPECT_EQ(notes,
            (std::vector<std::string>{"d/f0: first", "d/f1: new", "d/f2: big", "d/f3: same"}));
}

// What the conversions of GivingWayConverter met, for the test below.
struct GivingWay {
  std::atomic<bool> taking{false};     // the batch is about to take the first file
  std::atomic<int> ahead_working{0};   // conversions ahead between their reads
  std::atomic<bool> kept_on{false};    // d/f1 ahead was never made to give way
  std::atomic<bool> met_ahead{false};  // d/f1 in its turn met a conversion ahead at work
};
GivingWay* g_giving_way = nullptr;

// d/f0 fails ahead. d/f1 ahead is under way, past its first read, when d/f0 goes alone, and so
// gives way at its next read. d/f2 ahead keeps its thread busy meanwhile, before it reads. d/f3
// ahead works a while between its reads. In its turn d/f1 looks for conversions ahead at work.
Conversion GivingWayConverter(InputReader& input, const ReplaceTables&) {
  using std::chrono::milliseconds;
  GivingWay& run = *g_giving_way;
  const bool ahead = std::this_thread::get_id() != g_batch_thread;
  const std::string path = input.path();
  if (ahead && path == "d/f2") std::this_thread::sleep_for(milliseconds(100));
  input.Read();
  if (ahead && path == "d/f0") throw Failure(path, "Cannot open file. Too many open files");
  if (ahead && path == "d/f1") {
    while (!run.taking) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(50));
    input.Read();
    run.kept_on = true;
  }
  if (ahead && path == "d/f3") {
    ++run.ahead_working;
    std::this_thread::sleep_for(milliseconds(200));
    --run.ahead_working;
    input.Read();
  }
  if (!ahead && path == "d/f1") {
    std::this_thread::sleep_for(milliseconds(50));
    if (run.ahead_working != 0) run.met_ahead = true;
  }
  Conversion value;
  value.Note(path);
  return value;
}

// A conversion ahead that gave way to a file converted alone may have met the same shortage had
// it gone on: in its turn it is converted alone too.
TEST(ParallelBatch, AConversionThatGaveWayToOneAloneIsConvertedAloneInItsTurn) {
  g_batch_thread = std::this_thread::get_id();
  GivingWay run;
  g_giving_way = &run;
  AheadSetup batch;
  const std::vector<std::string> paths = {"d/f0", "d/f1", "d/f2", "d/f3"};
  for (const std::string& path : paths) batch.store.Put(path, "map");
  const std::vector<ConvertFn> converters(paths.size(), &GivingWayConverter);
  std::vector<std::string> notes;
  {
    WorkingThreads threads(2);
    const HeldThread batch_thread(&threads);
    LookAhead ahead(batch.ctx, paths, converters, threads, uint64_t{1} << 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    run.taking = true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      Conversion value = ahead.Take(i, &GivingWayConverter, batch.store);
      ASSERT_FALSE(value.failure) << paths[i];
      notes.push_back(value.shown.at(0).text);
    }
  }
  g_giving_way = nullptr;
  EXPECT_EQ(notes, paths);
  // (Should the batch have been slow to take the first file, d/f1 went on and proved nothing.)
  if (!run.kept_on) {
    EXPECT_FALSE(run.met_ahead);
  }
}

// A converter that notes the threads it was given and the threads its work on them ran on, and
// the most pieces of work of all conversions that ran at once.
struct ThreadsSeen {
  std::mutex mutex;
  std::map<std::string, unsigned> given;
  std::map<std::string, std::size_t> ran_on;
  std::atomic<unsigned> working{0};
  std::atomic<unsigned> most_working{0};
};
ThreadsSeen* g_threads_seen = nullptr;
Conversion ThreadsConverter(InputReader& input, const ReplaceTables&) {
  input.Read();
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  ParallelFor(
      64,
      [&](std::size_t) {
        ThreadsSeen& seen = *g_threads_seen;
        const unsigned now = ++seen.working;
        for (unsigned most = seen.most_working;
             now > most && !seen.most_working.compare_exchange_weak(most, now);) {
        }
        {
          const std::lock_guard<std::mutex> lock(mutex);
          ran_on.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --seen.working;
      },
      input.threads());
  const std::lock_guard<std::mutex> lock(g_threads_seen->mutex);
  g_threads_seen->given[input.path()] = input.threads().most();
  g_threads_seen->ran_on[input.path()] = ran_on.size();
  return Conversion();
}

TEST(ParallelBatch, TheJobsBoundTheThreadsInsideTheFilesToo) {
  // -j N: the files under way together share N threads; a file alone has them all. A file that
  // changed after it was converted ahead is converted again in its turn, on the batch's own thread
  // and the threads free then: never more than N pieces of work run at once, of all files.
  const struct {
    unsigned jobs;
    std::size_t files;
    unsigned each;
  } cases[] = {{4, 8, 1}, {8, 2, 4}, {4, 1, 4}, {6, 4, 1}, {2, 2, 1}};
  for (const auto& c : cases) {
    ThreadsSeen seen;
    g_threads_seen = &seen;
    AheadSetup batch;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.files; ++i) {
      paths.push_back("d/f" + std::to_string(i));
      batch.store.Put(paths.back(), "map");
    }
    {
      WorkingThreads threads(c.jobs);
      const HeldThread batch_thread(&threads);
      LookAhead ahead(batch.ctx, paths, std::vector<ConvertFn>(paths.size(), &ThreadsConverter),
                      threads, uint64_t{1} << 30);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i % 2 == 1) batch.store.Put(paths[i], "changed");
        ahead.Take(i, &ThreadsConverter, batch.store);
      }
    }
    g_threads_seen = nullptr;
    for (const std::string& path : paths) {
      EXPECT_EQ(seen.given[path], c.each) << c.jobs << " jobs, " << c.files << " files";
      EXPECT_LE(seen.ran_on[path], c.each) << c.jobs << " jobs, " << c.files << " files";
    }
    EXPECT_LE(seen.most_working.load(), c.jobs) << c.jobs << " jobs, " << c.files << " files";
  }
  // A file made in its turn works on what it is given; -j 1 gives one thread.
  ThreadsSeen seen;
  g_threads_seen = &seen;
  AheadSetup batch;
  batch.store.Put("d/one", "map");
  ConvertFile(&ThreadsConverter, batch.store, "d/one", batch.ctx.tables, nullptr, true,
              ThreadShare(1));
  g_threads_seen = nullptr;
  EXPECT_EQ(seen.given["d/one"], 1u);
  EXPECT_EQ(seen.ran_on["d/one"], 1u);
}

// A store whose reads fail on every thread but the batch's, as under a limit of open files or of
// memory that only the files converted ahead reach; it tells whether a read in the batch's own
// thread ever overlapped a conversion ahead.
class FailingAheadStore : public FoldingStore {
 public:
  explicit FailingAheadStore(bool memory) : memory_(memory) {}
  std::string ReadFile(const std::string& path) override {
    if (std::this_thread::get_id() == batch_thread) {
      if (ahead_ != 0) overlapped = true;
      return FoldingStore::ReadFile(path);
    }
    ++ahead_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --ahead_;
    if (memory_) throw std::bad_alloc();
    throw Failure(path, "Cannot open file. Too many open files");
  }
  std::thread::id batch_thread = std::this_thread::get_id();
  std::atomic<bool> overlapped{false};

 private:
  bool memory_;
  std::atomic<int> ahead_{0};
};

// Every thread that works for a batch holds one of its -j N threads: the batch's own, the threads
// converting ahead and those helping inside a file, the batch's own converting again a file that
// changed after it was converted ahead, and the thread removing the outputs replaced. With -j 1
// that thread removes them only while the batch's own waits for it, at the end.
TEST(ParallelBatch, NoMoreThreadsWorkForTheBatchAtOnceThanItsJobs) {
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempDir dir;
    std::vector<std::string> paths;
    std::mt19937 rng(jobs);
    for (int k = 0; k < 9; ++k) {
      const std::string name = "m" + std::to_string(k);
      const bool mission = k % 3 != 2;
      paths.push_back(dir.File(name + (mission ? ".bms" : ".npj")));
      const std::vector<int> ids(mission ? 20000 : 2000, 1292);
      testing::WriteFileBytes(paths.back(),
                              mission ? testing::MakeMission(name, {ids.begin(), ids.end()})
                                      : ProjectText(rng, name, ids));
      // An output of an earlier run, replaced.
      testing::WriteFileBytes(dir.path() / ("KW_" + FileName(paths.back())), "old output");
    }
    WorkingThreads threads(jobs);
    testing::TestBatch batch;
    BatchOptions options;
    options.jobs = jobs;
    options.threads = &threads;
    // A map after the one in turn changes, perhaps after it was converted ahead.
    std::set<std::string> changed;
    options.on_file = [&](const std::string&, std::size_t i, std::size_t total) {
      if (i % 3 == 0 && i + 1 < total && FileName(paths[i + 1]).find(".bms") != std::string::npos) {
        testing::WriteFileBytes(paths[i + 1], testing::MakeMission("Changed", {1292, 1292}));
        changed.insert(paths[i + 1]);
      }
    };
    std::vector<FileOutcome> outcomes;
    options.on_outcome = [&](const FileReport& report) { outcomes.push_back(report.outcome); };
    RunBatch(batch.ctx, paths, options);
    EXPECT_EQ(outcomes, std::vector<FileOutcome>(paths.size(), FileOutcome::Written));
    ASSERT_FALSE(changed.empty());
    for (const std::string& path : paths) {
      const std::string output = testing::ReadFileBytes(dir.path() / ("KW_" + FileName(path)));
      EXPECT_EQ(output.find("KW_Changed") != std::string::npos, changed.count(path) == 1) << path;
    }
    // Nothing but the maps and their outputs is left: every old output is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(2 * paths.size()));
    EXPECT_LE(threads.MostAtOnce(), jobs);
    // With more than one, more than one worked at once.
    EXPECT_GE(threads.MostAtOnce(), std::min(jobs, 2u));
  }
}

TEST(ParallelBatch, AFailureMetAheadIsNeverTheFilesResultItIsConvertedAgainAlone) {
  std::vector<std::string> paths;
  std::map<std::string, std::string> maps;
  std::mt19937 rng(3);
  for (int k = 0; k < 12; ++k) {
    paths.push_back("d/m" + std::to_string(k) + (k % 2 == 0 ? ".bms" : ".npj"));
    maps[paths.back()] =
        k % 2 == 0 ? testing::MakeMission("M", {1292, 1106}) : ProjectText(rng, "P", {2010});
  }
  for (const bool memory : {false, true}) {
    FailingAheadStore store(memory);
    for (const auto& [path, bytes] : maps) store.Put(path, bytes);
    RecordingUi ui;
    BatchState state;
    BatchContext ctx{ui, state, BuiltInTables(), store};
    BatchOptions options;
    options.jobs = 6;
    std::vector<std::string> outcomes;
    options.on_outcome = [&](const FileReport& report) { outcomes.push_back(ResultName(report)); };
    EXPECT_EQ(RunBatch(ctx, paths, options).end, BatchRun::End::Finished) << memory;
    EXPECT_EQ(outcomes, std::vector<std::string>(paths.size(), "written")) << memory;
    EXPECT_EQ(ui.Of("SetStatus").back(), "12 replaced") << memory;
    EXPECT_FALSE(store.overlapped) << memory;
  }
}

// A store whose writes fail for want of open files while a conversion ahead holds a file open,
// as under a limit of open files the batch's write and the reads ahead share, or always. The read
// ahead of held keeps its file open until a write was tried.
class CrowdedStore : public FoldingStore {
 public:
  CrowdedStore(std::string held, bool always) : held_(std::move(held)), always_(always) {}
  std::string ReadFile(const std::string& path) override {
    if (std::this_thread::get_id() == batch_thread_ || path != held_) {
      return FoldingStore::ReadFile(path);
    }
    ++open_ahead_;
    while (writes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string bytes = FoldingStore::ReadFile(path);
    --open_ahead_;
    return bytes;
  }
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override {
    // The first write waits (a while at most) for the read ahead to hold its file.
    for (int waited = 0; open_ahead_ == 0 && writes == 0 && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool crowded = always_ || open_ahead_ != 0;
    ++writes;
    if (crowded) throw Failure(path, "Cannot create file. Too many open files", true);
    return FoldingStore::WriteOutput(path, output, source);
  }
  std::atomic<int> writes{0};

 private:
  std::thread::id batch_thread_ = std::this_thread::get_id();
  std::string held_;
  bool always_;
  std::atomic<int> open_ahead_{0};
};

TEST(ParallelBatch, AWriteShortOfFilesInItsTurnIsMadeAgainOnceTheFilesAheadAreGivenBack) {
  // The first map asks its question; the write after it meets the file held open ahead.
  const std::vector<std::string> paths = {"d/m0.bms", "d/m1.bms", "d/m2.bms", "d/m3.bms"};
  for (const bool always : {false, true}) {
    SCOPED_TRACE(always ? "failing alone too" : "failing beside a read ahead");
    CrowdedStore store("d/m3.bms", always);
    store.Put(paths[0], testing::MakeMission("M", {1106}));
    for (std::size_t k = 1; k < paths.size(); ++k) {
      store.Put(paths[k], testing::MakeMission("M", {1292}));
    }
    RecordingUi ui;
    BatchState state;
    BatchContext ctx{ui, state, BuiltInTables(), store};
    BatchOptions options;
    options.jobs = 4;
    std::vector<std::string> outcomes;
    options.on_outcome = [&](const FileReport& report) { outcomes.push_back(ResultName(report)); };
    const BatchRun run = RunBatch(ctx, paths, options);
    const std::string failure = run.error ? run.error->Message() : std::string();
    // Asked once: only the write is made again, alone.
    EXPECT_EQ(ui.Of("AskOkCancel").size(), 1u);
    if (always) {
      EXPECT_EQ(failure, "d/KW_m0.bms: Cannot create file. Too many open files");
      EXPECT_EQ(store.writes, 2);
      EXPECT_EQ(outcomes, std::vector<std::string>{"failed"});
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(store.writes, 5);
      EXPECT_EQ(outcomes, std::vector<std::string>(paths.size(), "written"));
    }
  }
}

// From the terminal, on a folder: the lines printed and the files left are the same for -j 1 and
// -j 8, whatever the options.
TEST(ParallelBatch, TheTerminalPrintsAndWritesTheSameForEveryJobCount) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  std::mt19937 rng(7);
  for (int k = 0; k < 24; ++k) {
    const std::string ext = k % 3 == 0 ? ".bms" : k % 3 == 1 ? ".npj" : ".npz";
    testing::Put(maps / ("m" + std::to_string(10 + k) + ext), RandomMap(rng, ext));
    if (k % 4 == 0) testing::Put(maps / ("m" + std::to_string(10 + k) + ".wac"), "side");
  }
  const std::vector<std::vector<std::string>> option_sets = {
      {"--json", "--yes"},
      {"--json", "--no", "-k"},
      {"--json", "--dry-run", "--yes", "-k"},
      {"--yes", "-k", "-o", dir.File("out")},
      {"--json", "--yes", "-k", "-u"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::pair<testing::CliRun, std::map<std::string, std::string>>> runs;
    for (const char* jobs : {"1", "8"}) {
      fs::remove_all(dir.path() / "out");
      for (const auto& entry : fs::directory_iterator(maps)) {
        if (entry.path().filename().string().rfind("KW_", 0) == 0) fs::remove(entry.path());
      }
      // Under -u, the outputs of the first run are the ones up to date.
      if (options.back() == "-u") testing::RunCliWith({"--yes", "-k", "-r", maps.string()});
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-j", jobs, "-r", maps.string()});
      runs.emplace_back(testing::RunCliWith(args), testing::Snapshot(dir.path()));
    }
    std::string what;
    for (const std::string& option : options) what += option + " ";
    EXPECT_EQ(runs[0].first.status, runs[1].first.status) << what;
    EXPECT_EQ(runs[0].first.out, runs[1].first.out) << what;
    EXPECT_EQ(runs[0].first.err, runs[1].first.err) << what;
    EXPECT_TRUE(runs[0].second == runs[1].second) << what;
  }
}

}  // namespace
}  // namespace velmora
