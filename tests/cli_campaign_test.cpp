// Whole campaigns from the terminal: going on past failures, which file each line is about, the
// report, the output folder, updating, the question on a terminal, and ./run from anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cli/cli.h"
#include "tests/child_process.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Lines;
using testing::Put;
using testing::ReadFileBytes;
using testing::RunCliWith;
using testing::Snapshot;
using testing::TempDir;

using testing::kKnown;
using testing::kReplaced;
using testing::kUnknown;
using testing::Mission;

// A packed project whose zlib stream is damaged: a failure, not a refusal.
const std::string kDamaged("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21);

// The text of a string field of a JSON line; the paths in these tests need no escapes.
std::string Field(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const std::size_t at = line.find(key);
  // A missing field and an empty one both yield empty text.
  if (at == std::string::npos) return {};
  // Stops at the first quote without a backslash before it. The value is returned as it stands in
  // the line, so an escaped newline stays a backslash and an n.
  std::size_t end = at + key.size();
  while (end < line.size() && !(line[end] == '"' && line[end - 1] != '\\')) ++end;
  return line.substr(at + key.size(), end - at - key.size());
}

// Lists the strings of a line's outputs array, in order; empty when the array is missing or has no
// entries. The array is taken to end at the first ], so the paths must hold neither that character
// nor a quote.
std::vector<std::string> OutputsOf(const std::string& line) {
  std::vector<std::string> outputs;
  const std::size_t at = line.find("\"outputs\":[");
  if (at == std::string::npos) return outputs;
  // 11 is the length of the searched key with its opening bracket, so the list starts right behind
  // it: for ["a","b"] it is "a","b".
  const std::string list = line.substr(at + 11, line.find(']', at) - at - 11);
  // Each round takes one quoted string and moves from past its closing quote, so the next search
  // meets an opening quote again and not the end of the string just taken.
  for (std::size_t from = 0; (from = list.find('"', from)) != std::string::npos;) {
    const std::size_t end = list.find('"', from + 1);
    outputs.push_back(list.substr(from + 1, end - from - 1));
    from = end + 1;
  }
  return outputs;
}

// Tests the start of the line, which holds because op is the first key. The closing quote is part
// of the match, so File does not also match FileFailed.
bool IsOp(const std::string& line, const std::string& op) {
  return line.rfind("{\"op\":\"" + op + "\"", 0) == 0;
}

// The ops of out that are not about files: what the batch itself showed.
std::vector<std::string> BatchOps(const std::string& out) {
  std::vector<std::string> ops;
  for (const std::string& line : Lines(out)) {
    if (!IsOp(line, "File") && !IsOp(line, "Outcome") && !IsOp(line, "FileFailed")) {
      ops.push_back(line);
    }
  }
  return ops;
}

// path -> result, from the Outcome lines.
std::map<std::string, std::string> Results(const std::string& out) {
  // Being a map, this drops the order of the lines, and a path with two Outcome lines keeps the
  // later result.
  std::map<std::string, std::string> results;
  for (const std::string& line : Lines(out)) {
    if (IsOp(line, "Outcome")) results[Field(line, "path")] = Field(line, "result");
  }
  return results;
}

// Runs the same four maps four times, plain and in JSON, with and without -k. The damaged file
// stands second, so there is one map before the failure and two after it to show whether the batch
// went on.
TEST(CliCampaign, KeepGoingConvertsTheOtherMapsAndReportsTheFailure) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write("b.npz", kDamaged);
  dir.Write("c.bms", Mission(kReplaced));
  dir.Write("d.bms", Mission(kKnown));
  const std::vector<std::string> files = {dir.File("a.bms"), dir.File("b.npz"), dir.File("c.bms"),
                                          dir.File("d.bms")};
  const auto run = [&](std::vector<std::string> options) {
    // Outputs of the previous run are removed first, so what a later check finds on disk was made
    // by this run.
    for (const char* name : {"KW_a.bms", "KW_c.bms", "KW_d.bms"}) fs::remove(dir.path() / name);
    options.insert(options.end(), files.begin(), files.end());
    return RunCliWith(options);
  };

  const CliRun kept = run({"-k"});
  // The exit status still reports the failure although the other three maps were converted.
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_TRUE(dir.Has("KW_c.bms"));
  EXPECT_TRUE(dir.Has("KW_d.bms"));  // not asked about: the batch had replaced ids by then
  EXPECT_FALSE(dir.Has("KW_b.npz"));
  EXPECT_NE(kept.err.find("velmora-cli: " + dir.File("b.npz") + ": "), std::string::npos);
  EXPECT_NE(kept.err.find("failed     " + dir.File("b.npz") + ": packed data is damaged"),
            std::string::npos);
  // Written counts maps and replaced counts something narrower: d.bms is written but had no
  // replaced id, so 3 written here goes with 2 replaced on stdout.
  EXPECT_EQ(Lines(kept.err).back(), "4 files: 3 written, 0 refused, 0 skipped, 1 failed");
  // 20 is the length of the expected tail: 7 characters for the note, two newlines, 10 for the
  // status and a last newline.
  EXPECT_EQ(kept.out.substr(kept.out.size() - 20), "Done !!\n\n2 replaced\n");

  // Without -k the failure ends the batch as it always did.
  const CliRun ended = run({});
  // The ended batch speaks of two files, the one written and the one that failed; c and d were not
  // reached and are not counted.
  EXPECT_EQ(ended.status, 1);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_FALSE(dir.Has("KW_c.bms"));
  EXPECT_EQ(
      Lines(ended.err).back(),
      "2 files: 1 written, 0 refused, 0 skipped; batch ended by a failure at " + dir.File("b.npz"));

  // In --json the batch's own steps are what they always were; -k adds FileFailed and goes on.
  const CliRun json_ended = run({"--json"});
  const CliRun json_kept = run({"--json", "-k"});
  // The steps both JSON runs share: busy for a.bms, its status once converted, then busy for
  // b.npz, which fails before it can show a status.
  const std::vector<std::string> before_failure = {"{\"op\":\"SetBusy\",\"on\":true}",
                                                   "{\"op\":\"SetStatus\",\"text\":\"1 replaced\"}",
                                                   "{\"op\":\"SetBusy\",\"on\":true}"};
  std::vector<std::string> ended_ops = BatchOps(json_ended.out);
  // Three shared steps and the closing Failure. The size is asserted first because back and
  // pop_back need a list that is not empty.
  ASSERT_EQ(ended_ops.size(), 4u);
  EXPECT_TRUE(IsOp(ended_ops.back(), "Failure"));
  ended_ops.pop_back();
  EXPECT_EQ(ended_ops, before_failure);
  EXPECT_EQ(json_ended.out.find("FileFailed"), std::string::npos);

  std::vector<std::string> kept_ops = BatchOps(json_kept.out);
  // The run with -k has more steps after these, so the list is cut to the shared start. Were it
  // shorter than three, resize would add empty lines and the comparison would fail.
  kept_ops.resize(3);
  EXPECT_EQ(kept_ops, before_failure);
  EXPECT_EQ(BatchOps(json_kept.out).back(), "{\"op\":\"ShowNote\",\"text\":\"Done !!\"}");
  const std::vector<std::string> lines = Lines(json_kept.out);
  // The first FileFailed line is looked up by position, since the Outcome of the same file has to
  // be the very next line.
  const auto failed = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return IsOp(l, "FileFailed"); });
  ASSERT_NE(failed, lines.end());
  EXPECT_EQ(Field(*failed, "path"), dir.File("b.npz"));
  EXPECT_EQ(Field(*failed, "message").rfind(dir.File("b.npz") + ": ", 0), 0u);
  EXPECT_TRUE(IsOp(*(failed + 1), "Outcome"));
  EXPECT_EQ(Field(*(failed + 1), "result"), "failed");
}

TEST(CliCampaign, FileAndOutcomeLinesAgreeWithTheDisk) {
  TempDir dir;
  dir.Write("q.bms", Mission(kKnown));  // first, so the question is asked: Cancel
  dir.Write("w.bms", Mission(kReplaced));
  dir.Write("w.wac", "wac bytes");
  dir.Write("w.til", "til bytes");
  dir.Write("u.bms", Mission(kUnknown));
  dir.Write("t.txt", "text");
  dir.Write("s.bms", Mission(kReplaced));
  dir.Write("KW_s.bms", "newer output");
  dir.Write("b.npz", kDamaged);
  fs::last_write_time(dir.path() / "s.bms",
                      fs::last_write_time(dir.path() / "KW_s.bms") - std::chrono::hours(1));
  const std::map<std::string, std::string> expected = {
      {"q.bms", "cancelled"}, {"w.bms", "written"},  {"KW_r.bms", "refused"},
      {"u.bms", "refused"},   {"t.txt", "skipped"},  {"s.bms", "skipped"},
      {"b.npz", "failed"},    {"gone.bms", "failed"}};
  std::vector<std::string> args = {"--json", "-ku", "--no"};
  for (const char* name :
       {"q.bms", "w.bms", "KW_r.bms", "u.bms", "t.txt", "s.bms", "b.npz", "gone.bms"}) {
    args.push_back(dir.File(name));
  }

  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> run_args = args;
    if (dry) run_args.insert(run_args.begin(), "--dry-run");
    const auto before = Snapshot(dir.path());
    const CliRun run = RunCliWith(run_args);
    EXPECT_EQ(run.status, 1);

    std::map<std::string, std::string> results;
    for (const auto& [path, result] : Results(run.out)) {
      results[fs::path(path).filename().string()] = result;
    }
    EXPECT_EQ(results, expected);

    // Every file's steps stand between its File and its Outcome line.
    std::string open;
    std::set<std::string> made;
    for (const std::string& line : Lines(run.out)) {
      if (IsOp(line, "File")) {
        EXPECT_EQ(open, "") << line;
        open = Field(line, "path");
      } else if (IsOp(line, "Outcome")) {
        const std::string path = Field(line, "path");
        if (path != dir.File("gone.bms")) {  // that one is told about before the batch
          EXPECT_EQ(path, open);
        }
        open.clear();
        for (const std::string& output : OutputsOf(line)) made.insert(output);
      } else if (IsOp(line, "WouldWrite") || IsOp(line, "WouldCopy") || IsOp(line, "AskOkCancel") ||
                 IsOp(line, "ShowNote")) {
        if (line.find("Done !!") == std::string::npos) {
          EXPECT_NE(open, "") << line;
        }
      }
    }
    EXPECT_EQ(made, (std::set<std::string>{dir.File("KW_w.bms"), dir.File("KW_w.wac"),
                                           dir.File("KW_w.til")}));

    const auto after = Snapshot(dir.path());
    if (dry) {
      EXPECT_EQ(after, before);
      continue;
    }
    // What the Outcome lines list is what appeared, and nothing else changed.
    std::set<std::string> changed;
    for (const auto& [name, bytes] : after) {
      const auto old = before.find(name);
      if (old == before.end() || old->second != bytes) changed.insert(dir.File(name));
    }
    EXPECT_EQ(changed, made);
    EXPECT_EQ(dir.Read("KW_w.wac"), "wac bytes");
    EXPECT_EQ(dir.Read("KW_s.bms"), "newer output");
  }
}

// Takes the failed paths from a first report, removes the causes, and runs those paths alone. A
// last run without -k then checks how the report treats a map the batch did not get to.
TEST(CliCampaign, TheReportLetsTheFailuresRunAgain) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write("b.bms", Mission(kReplaced));
  fs::create_directory(dir.path() / "KW_b.bms");  // its output cannot be written
  dir.Write("c.bms", Mission(kUnknown));
  const std::string report = dir.File("report.json");
  const CliRun first = RunCliWith({"-k", "--report", report, dir.File("a.bms"), dir.File("b.bms"),
                                   dir.File("c.bms"), dir.File("d.bms")});
  EXPECT_EQ(first.status, 1);
  const std::string text = dir.Read("report.json");
  // A whole JSON parser reads the report, because the line-by-line checks below would also accept
  // text with a missing comma or bracket. The exit status is 0 when json.load took the file.
  const int valid = std::system(
      ("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + report + " 2>/dev/null")
          .c_str());
  EXPECT_TRUE(WIFEXITED(valid) && WEXITSTATUS(valid) == 0) << text;
  std::vector<std::string> failures;
  std::map<std::string, std::string> results;
  for (const std::string& line : Lines(text)) {
    // Each entry has a line of its own; the lines with the array's brackets carry no path and are
    // passed over.
    if (line.find("\"path\"") == std::string::npos) continue;
    results[Field(line, "path")] = Field(line, "result");
    if (Field(line, "result") == "failed") failures.push_back(Field(line, "path"));
  }
  EXPECT_EQ(results, (std::map<std::string, std::string>{{dir.File("a.bms"), "written"},
                                                         {dir.File("b.bms"), "failed"},
                                                         {dir.File("c.bms"), "refused"},
                                                         {dir.File("d.bms"), "failed"}}));
  EXPECT_NE(text.find("\"outputs\":[\"" + dir.File("KW_a.bms") + "\"]"), std::string::npos);
  // The report holds the reason in escaped form, so its line breaks are looked for as a backslash
  // and an n.
  EXPECT_NE(text.find("\"reason\":\"NO TAVU Map !\\n\\n" + dir.File("c.bms") + "\""),
            std::string::npos);

  // Mended, the failures alone run again.
  fs::remove(dir.path() / "KW_b.bms");
  // This map was missing in the first run. With it written and the folder at b's output gone, both
  // causes of failure are removed.
  dir.Write("d.bms", Mission(kReplaced));
  std::vector<std::string> again = {"--json", "-k"};
  again.insert(again.end(), failures.begin(), failures.end());
  const CliRun second = RunCliWith(again);
  EXPECT_EQ(second.status, 0);
  // Comparing the whole map also shows that a.bms and c.bms were left out of this run.
  EXPECT_EQ(Results(second.out),
            (std::map<std::string, std::string>{{dir.File("b.bms"), "written"},
                                                {dir.File("d.bms"), "written"}}));

  // Without -k the files a failure kept the batch from are in the report too.
  fs::remove(dir.path() / "KW_b.bms");
  // Puts the obstacle back so that b fails again. The output from the second run had to go first,
  // because a folder cannot be created where a file of that name stands.
  fs::create_directory(dir.path() / "KW_b.bms");
  EXPECT_EQ(
      RunCliWith({"--report", report, dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")})
          .status,
      1);
  // c.bms comes after the failing map, so it has no result of its own, but its entry carries the
  // same keys as the others, with an empty outputs list.
  EXPECT_NE(dir.Read("report.json")
                .find("{\"path\":\"" + dir.File("c.bms") +
                      "\",\"result\":\"not reached\",\"reason\":\"the batch ended before it\","
                      "\"outputs\":[]," +
                      testing::kNoExplanation + "}"),
            std::string::npos);
}

// Uses 24 maps that all end unconverted, more than the summary lists one by one, to pin down the
// cut-off and the totals.
TEST(CliCampaign, TheSummaryListsWhatWasNotConverted) {
  TempDir dir;
  std::vector<std::string> args = {"--no"};
  for (int i = 0; i < 23; ++i) {
    // Pads to two digits, r00 to r22, so the names have one length and sort in the order they are
    // passed.
    const std::string name = "r" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bms";
    dir.Write(name, Mission(kUnknown));
    args.push_back(dir.File(name));
  }
  dir.Write("q.bms", Mission(kKnown));
  // Goes in right behind --no, as the first map. The question is asked while the batch has
  // replaced nothing, and --no then cancels it.
  args.insert(args.begin() + 1, dir.File("q.bms"));
  const std::vector<std::string> lines = Lines(RunCliWith(args).err);
  // 20 listed files, one line for the rest and one for the totals.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "cancelled  " + dir.File("q.bms") + ": Nothing changed !!!");
  EXPECT_EQ(lines[1], "refused    " + dir.File("r00.bms") + ": NO TAVU Map !");
  EXPECT_EQ(lines[19], "refused    " + dir.File("r18.bms") + ": NO TAVU Map !");
  // q and r00 to r18 fill the 20 places, which leaves r19 to r22, so 4.
  EXPECT_EQ(lines[20], "... and 4 more");
  // The cancelled map counts as refused in the totals: 23 refused and 1 cancelled make 24,
  // although its own line says cancelled.
  EXPECT_EQ(lines[21], "24 files: 0 written, 24 refused, 0 skipped");

  dir.Write("one.bms", Mission(kReplaced));
  EXPECT_EQ(Lines(RunCliWith({dir.File("one.bms")}).err).back(),
            "1 file: 1 written, 0 refused, 0 skipped");
}

// The missing map is named first, so whether a.bms gets converted shows if the run stopped at it
// or went on.
TEST(CliCampaign, MapsThatAreNotThereAreToldBeforeTheBatch) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  const std::string gone = dir.File("gone.bms");
  const CliRun plain = RunCliWith({gone, dir.File("a.bms")});
  EXPECT_EQ(plain.status, 1);
  // Finding the text at position 0 means that the warning is the first thing on stderr, ahead of
  // what the batch reports.
  EXPECT_EQ(plain.err.rfind("velmora-cli: warning: " + gone + " does not exist", 0), 0u);
  EXPECT_FALSE(dir.Has("KW_a.bms"));  // the batch still ends there

  const CliRun kept = RunCliWith({"-k", gone, dir.File("a.bms")});
  EXPECT_EQ(kept.status, 1);
  // With -k the warning also says that the map is passed over, and the map still counts as failed
  // in the summary and in the exit status.
  EXPECT_EQ(kept.err.rfind("velmora-cli: warning: " + gone + " does not exist; passed over", 0),
            0u);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_EQ(Lines(kept.err).back(), "2 files: 1 written, 0 refused, 0 skipped, 1 failed");
}

// Any other name that is not there is told about too and makes the run end with 1, while the
// batch passes it over as the driver does; one that is there but is no map gets a line.
TEST(CliCampaign, NamedFilesThatAreNoMapsOrNotThereAreToldAbout) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write("notes.txt", "words");
  struct Case {
    std::vector<std::string> args;  // "@" stands for the folder
    int status;
    std::string err_first;  // the first line on stderr, "@" for the folder
    std::string out_line;   // a line stdout holds, or ""
    std::string summary;
  };
  const Case cases[] = {
      {{"@/notes.txt", "@/a.bms"},
       0,
       "",
       "skipped @/notes.txt: not a map (.txt)",
       "2 files: 1 written, 0 refused, 1 skipped"},
      {{"@/gone.txt", "@/a.bms"},
       1,
       "velmora-cli: @/gone.txt does not exist",
       "wrote @/KW_a.bms",
       "2 files: 1 written, 0 refused, 1 skipped"},
      {{"@/ridge.nbj"},
       1,
       "velmora-cli: @/ridge.nbj does not exist",
       "",
       "1 file: 0 written, 0 refused, 1 skipped"},
      // A name the batch refuses by name is told about all the same.
      {{"@/KW_a.bms"},
       1,
       "velmora-cli: @/KW_a.bms does not exist",
       "Map already converted !!",
       "1 file: 0 written, 1 refused, 0 skipped"},
      // A folder name mistyped: the driver still says what it says of a name without extension.
      {{"-r", "-o", "@/out", "@/bigcamp"},
       1,
       "velmora-cli: @/bigcamp does not exist",
       "No Extension !!",
       "1 file: 0 written, 1 refused, 0 skipped"},
      {{"--json", "@/gone.txt"}, 1, "velmora-cli: @/gone.txt does not exist", "", ""},
  };
  const auto at = [&](std::string text) {
    for (std::size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + 1)) {
      text.replace(i, 1, dir.path().string());
    }
    return text;
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / "KW_a.bms");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(at(arg));
    SCOPED_TRACE(args.back());
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_FALSE(err.empty());
    if (!c.err_first.empty()) {
      EXPECT_EQ(err.front(), at(c.err_first));
    } else {
      EXPECT_EQ(run.err.find("does not exist"), std::string::npos);
    }
    if (!c.summary.empty()) {
      EXPECT_EQ(err.back(), c.summary);
    }
    if (!c.out_line.empty()) {
      const std::vector<std::string> out = Lines(run.out);
      EXPECT_NE(std::find(out.begin(), out.end(), at(c.out_line)), out.end()) << run.out;
    }
    EXPECT_EQ(run.out.find("skipped " + at("@/gone")), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

TEST(CliCampaign, PlainOutputNamesEachFileItSaysSomethingAbout) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write("a.wac", "w");
  dir.Write("a.bin", "b");
  dir.Write("b.bms", std::string("nothing like a mission"));
  dir.Write("c.bms", Mission(kReplaced));
  const std::vector<std::string> files = {dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")};
  std::vector<std::string> args = files;
  // A converted map takes one line, with its side files as a count: a.wac and a.bin make 2. The
  // refused map's path stands above its message, so the message can be tied to a file.
  EXPECT_EQ(RunCliWith(args).out, "wrote " + dir.File("KW_a.bms") + " (+2 side files)\n" +
                                      dir.File("b.bms") + "\nERROR\n\nNo valid BMS File !\n\n" +
                                      "wrote " + dir.File("KW_c.bms") +
                                      "\nDone !!\n\n2 replaced\n");
  // With -q the wrote lines go, while the refusal, the closing note and the status stay.
  args.insert(args.begin(), "-q");
  EXPECT_EQ(RunCliWith(args).out,
            dir.File("b.bms") + "\nERROR\n\nNo valid BMS File !\n\n" + "Done !!\n\n2 replaced\n");
}

// The output folder lies inside the folder being converted, the case where a run could pick up its
// own outputs. A dry run and a real run get the same inputs, and the snapshots show what each one
// touched.
TEST(CliCampaign, AnOutputFolderMirrorsTheTreeAndNeverFeedsTheRun) {
  TempDir dir;
  const fs::path campaign = dir.path() / "campaign";
  const fs::path out = campaign / "converted";  // inside the folder converted
  Put(campaign / "a.bms", Mission(kReplaced));
  Put(campaign / "a.wac", "wac");
  Put(campaign / "sub/deeper/b.bms", Mission(kReplaced));
  Put(campaign / "sub/deeper/b.til", "til");
  Put(out / "old.bms", Mission(kReplaced));  // a map inside the output folder is no input
  Put(out / "KW_a.wac", "kept");             // an existing side-file copy stays
  Put(dir.path() / "other/c.bms", Mission(kReplaced));
  const std::string c = (dir.path() / "other/c.bms").string();
  // Covers the output folder as well, with its two earlier files, so the dry run can be held
  // against all of it.
  const auto inputs = Snapshot(campaign);

  const CliRun dry = RunCliWith({"--dry-run", "-r", "-o", out.string(), campaign.string(), c});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(Snapshot(campaign), inputs);
  EXPECT_FALSE(fs::exists(out / "sub"));  // nothing made, not even a folder

  // o ends the group of short options, so the next argument is its value.
  const CliRun real = RunCliWith({"-ro", out.string(), campaign.string(), c});
  EXPECT_EQ(real.status, 0) << real.err;
  auto made = Snapshot(out);
  // The two files placed there beforehand are taken off the list; an erase count of 1 also proves
  // that each is still present.
  EXPECT_EQ(made.erase("old.bms"), 1u);
  EXPECT_EQ(made.erase("KW_a.wac"), 1u);
  std::vector<std::string> names;
  for (const auto& entry : made) names.push_back(entry.first);
  // b keeps its place below the folder it was found in, while c was named directly and lands at
  // the top. No KW_old.bms appears, so the map in the output folder was not taken as input.
  EXPECT_EQ(names, (std::vector<std::string>{"KW_a.bms", "KW_c.bms", "sub/deeper/KW_b.bms",
                                             "sub/deeper/KW_b.til"}));
  EXPECT_EQ(made["sub/deeper/KW_b.til"], "til");
  EXPECT_EQ(ReadFileBytes(out / "KW_a.wac"), "kept");
  // The inputs are as they were; the only new things in the campaign are below the output.
  auto now = Snapshot(campaign);
  for (auto it = now.begin(); it != now.end();) {
    // erase returns the entry after the removed one, so the loop moves on in both branches without
    // stepping from an iterator that is no longer valid.
    it = it->first.rfind("converted/", 0) == 0 ? now.erase(it) : std::next(it);
  }
  auto old_inputs = inputs;
  for (auto it = old_inputs.begin(); it != old_inputs.end();) {
    it = it->first.rfind("converted/", 0) == 0 ? old_inputs.erase(it) : std::next(it);
  }
  EXPECT_EQ(now, old_inputs);
  // The dry run listed what the real run wrote.
  for (const std::string& line : Lines(dry.out)) {
    if (line.rfind("would ", 0) != 0) continue;
    // The target is the last word of the line, which works while the paths hold no spaces.
    const std::string target = line.substr(line.rfind(' ') + 1);
    EXPECT_TRUE(fs::exists(target)) << line;
  }
  // The map's path below the output folder is printed in full, and its copied .til is the one side
  // file counted.
  EXPECT_NE(real.out.find("wrote " + (out / "sub/deeper/KW_b.bms").string() + " (+1 side file)"),
            std::string::npos);
}

// Runs cli (a velmora-cli); as root with the ids of the user nobody, whom permissions hold back.
CliRun RunWithoutRoot(const std::string& cli, const std::vector<std::string>& args) {
  testing::ChildSetup child;
  child.argv = {cli};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.limits.as_nobody = true;
  const testing::ChildResult result = testing::RunChild(child);
  CliRun run;
  run.status = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  run.out = result.out;
  run.err = result.err;
  return run;
}

TEST(CliCampaign, WithKeepGoingAFolderThatCannotBeReadFailsOnlyItself) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  Put(maps / "a.bms", Mission(kReplaced));
  Put(maps / "locked/b.bms", Mission(kReplaced));
  Put(maps / "z/c.bms", Mission(kReplaced));
  fs::permissions(dir.path(), fs::perms(0777));
  fs::permissions(maps, fs::perms(0777));
  fs::permissions(maps / "z", fs::perms(0777));
  fs::permissions(maps / "locked", fs::perms::none);
  const std::string locked = (maps / "locked").string();
  const std::string message = locked + ": Cannot read directory. Permission denied";
  // As root the program runs as nobody, who may not enter the build's folder: a copy of it in a
  // folder of its own is run instead.
  const TempDir tools;
  std::string why;
  const std::string cli =
      geteuid() == 0 ? testing::CopyForEveryone(VELMORA_CLI_PATH, tools.path().string(), why)
                     : std::string(VELMORA_CLI_PATH);
  if (cli.empty() || !testing::EveryoneCanReach(dir.path().string(), why)) {
    GTEST_SKIP() << "velmora-cli cannot run as the user nobody here: " << why;
  }

  // Without -k the run ends before anything is converted, as before.
  CliRun run = RunWithoutRoot(cli, {"-ry", maps.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velmora-cli: " + message + "\n");
  EXPECT_FALSE(fs::exists(maps / "KW_a.bms"));

  run = RunWithoutRoot(cli, {"-rky", "--report", dir.File("report.json"), maps.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::exists(maps / "KW_a.bms"));
  EXPECT_TRUE(fs::exists(maps / "z/KW_c.bms"));
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), "velmora-cli: " + message);
  EXPECT_NE(run.err.find("failed     " + locked + ": Cannot read directory. Permission denied\n"),
            std::string::npos);
  EXPECT_EQ(err.back(), "3 files: 2 written, 0 refused, 0 skipped, 1 failed");
  EXPECT_NE(dir.Read("report.json")
                .find("{\"path\":" + cli::JsonString(locked) +
                      ",\"result\":\"failed\",\"reason\":" + cli::JsonString(message)),
            std::string::npos);

  fs::remove(maps / "KW_a.bms");
  run = RunWithoutRoot(cli, {"-rky", "--json", maps.string()});
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "{\"op\":\"FileFailed\",\"path\":" + cli::JsonString(locked) +
                        ",\"message\":" + cli::JsonString(message) + "}");
  EXPECT_EQ(out[1], "{\"op\":\"Outcome\",\"path\":" + cli::JsonString(locked) +
                        ",\"result\":\"failed\",\"reason\":" + cli::JsonString(message) +
                        ",\"outputs\":[]}");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::exists(maps / "KW_a.bms"));
  fs::permissions(maps / "locked", fs::perms(0755));
}

// Both maps are called m.bms and so aim at out/KW_m.bms. The differing mission names, First and
// Second, tell which map's content ended up there.
TEST(CliCampaign, TwoInputsForOneOutputInTheOutputFolder) {
  TempDir dir;
  Put(dir.path() / "x/m.bms", testing::MakeMission("First", {kReplaced}));
  Put(dir.path() / "y/m.bms", testing::MakeMission("Second", {kReplaced}));
  const std::string out = dir.File("out");
  const std::string first = (dir.path() / "x/m.bms").string();
  const std::string second = (dir.path() / "y/m.bms").string();
  const CliRun run = RunCliWith({"--json", "-o", out, first, second});
  // A refusal is no failure, so the exit status stays 0.
  EXPECT_EQ(run.status, 0);
  // The message names the refused map, the output they share and the map that took it first.
  EXPECT_NE(run.out.find(cli::JsonString("ERROR\n\nOutput name already used in this batch !\n\n" +
                                         second + "\n" + out + "/KW_m.bms\n" + first)),
            std::string::npos);
  EXPECT_EQ(Results(run.out),
            (std::map<std::string, std::string>{{first, "written"}, {second, "refused"}}));
  EXPECT_NE(dir.Read("out/KW_m.bms").find("KW_First"), std::string::npos);
  EXPECT_EQ(Snapshot(dir.path() / "out").size(), 1u);

  // The output is newer than both maps, but the second's refusal stands on every later update:
  // the output came from the first.
  const CliRun update = RunCliWith({"--json", "-u", "-o", out, first, second});
  EXPECT_EQ(update.status, 0);
  // The first map is not written this time, but it must still claim its output name; without that
  // claim the second would be judged by the output's time alone.
  EXPECT_EQ(Results(update.out),
            (std::map<std::string, std::string>{{first, "skipped"}, {second, "refused"}}));
  EXPECT_NE(update.out.find("Output name already used in this batch !"), std::string::npos);
  EXPECT_NE(dir.Read("out/KW_m.bms").find("KW_First"), std::string::npos);
}

// Goes through the same steps twice, with outputs beside the maps and then in a folder of their
// own, and sets file times by hand in place of waiting for the clock.
TEST(CliCampaign, UpdateConvertsOnlyWhatChanged) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  for (const char* name : {"a.bms", "b.bms", "c.bms"}) Put(maps / name, Mission(kReplaced));
  const std::string out = dir.File("out");
  for (const std::string& output_dir : {std::string(), out}) {
    SCOPED_TRACE(output_dir);
    std::vector<std::string> args = {"-r", maps.string()};
    // Put at the front, so the option and its value stand before the folder to convert.
    if (!output_dir.empty()) args.insert(args.begin(), {"-o", output_dir});
    ASSERT_EQ(RunCliWith(args).status, 0);
    const fs::path outputs = output_dir.empty() ? maps : fs::path(output_dir);
    // The outputs are newer than the maps, except b's (b was changed since); c's output is lost.
    const auto then = fs::last_write_time(outputs / "KW_a.bms");
    for (const char* name : {"a.bms", "b.bms", "c.bms"}) {
      // With KW_a.bms at time 0 the maps are at -10 seconds and KW_b.bms goes to -20. So a's
      // output is 10 seconds newer than its map and b's is 10 seconds older.
      fs::last_write_time(maps / name, then - std::chrono::seconds(10));
    }
    fs::last_write_time(outputs / "KW_b.bms", then - std::chrono::seconds(20));
    fs::remove(outputs / "KW_c.bms");
    const std::string kept_a = ReadFileBytes(outputs / "KW_a.bms");

    args.insert(args.begin(), {"--json", "-u"});
    const CliRun update = RunCliWith(args);
    // Three results and no more, although in the first pass KW_ files lie in the folder being
    // searched.
    EXPECT_EQ(Results(update.out),
              (std::map<std::string, std::string>{{(maps / "a.bms").string(), "skipped"},
                                                  {(maps / "b.bms").string(), "written"},
                                                  {(maps / "c.bms").string(), "written"}}));
    EXPECT_NE(update.out.find("\"result\":\"skipped\",\"reason\":\"up to date\""),
              std::string::npos);
    // Time and bytes are both checked, because a rewrite with the same content would show in the
    // time alone.
    EXPECT_EQ(fs::last_write_time(outputs / "KW_a.bms"), then);
    EXPECT_EQ(ReadFileBytes(outputs / "KW_a.bms"), kept_a);
    EXPECT_TRUE(fs::exists(outputs / "KW_c.bms"));

    // Takes off --json and keeps -u. The update run has just renewed b and c, so now all 3 maps
    // are up to date.
    args.erase(args.begin());  // plain: the summary counts them
    EXPECT_EQ(Lines(RunCliWith(args).err).back(),
              "3 files: 0 written, 0 refused, 0 skipped, 3 up to date");
  }
}

// --no-clobber passes over a map whose output is there, older or newer, and keeps the output; an
// output another map of the batch wrote is still that map's, and refuses the later one.
TEST(CliCampaign, NoClobberKeepsEveryOutputThatIsThere) {
  TempDir dir;
  const fs::path maps = dir.path() / "maps";
  for (const char* name : {"a.bms", "b.bms", "c.bms", "x/c.bms"}) {
    Put(maps / name, Mission(kKnown));
  }
  Put(maps / "KW_a.bms", "older output");
  Put(maps / "KW_b.bms", "newer output");
  const auto now = fs::last_write_time(maps / "a.bms");
  fs::last_write_time(maps / "KW_a.bms", now - std::chrono::hours(1));
  fs::last_write_time(maps / "KW_b.bms", now + std::chrono::hours(1));
  const std::string a = (maps / "a.bms").string(), b = (maps / "b.bms").string();
  const std::string c = (maps / "c.bms").string(), xc = (maps / "x/c.bms").string();

  // x/c.bms's output goes where c.bms's does.
  const CliRun json =
      RunCliWith({"--json", "--no-clobber", "-y", "-o", maps.string(), a, b, c, xc});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Results(json.out),
            (std::map<std::string, std::string>{
                {a, "skipped"}, {b, "skipped"}, {c, "written"}, {xc, "refused"}}));
  EXPECT_NE(json.out.find("\"result\":\"skipped\",\"reason\":\"KW_a.bms already there\""),
            std::string::npos);
  EXPECT_NE(json.out.find("Output name already used in this batch !"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(maps / "KW_a.bms"), "older output");
  EXPECT_EQ(ReadFileBytes(maps / "KW_b.bms"), "newer output");
  // No question for the maps passed over: only c's (x/c's output name is refused before it).
  const std::vector<std::string> ops = BatchOps(json.out);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                          [](const std::string& op) { return IsOp(op, "AskOkCancel"); }),
            1);

  // Plain: counted as up to date is under -u; with -u the newer one is up to date.
  fs::remove(maps / "KW_c.bms");
  const CliRun plain = RunCliWith({"-u", "--no-clobber", "-y", a, b, c});
  EXPECT_EQ(Lines(plain.err).back(),
            "3 files: 1 written, 0 refused, 0 skipped, 1 up to date, 1 already there");
  EXPECT_EQ(ReadFileBytes(maps / "KW_a.bms"), "older output");

  // Without it, an output there is replaced, as always.
  EXPECT_EQ(RunCliWith({"-y", a}).status, 0);
  EXPECT_NE(ReadFileBytes(maps / "KW_a.bms"), "older output");
}

TEST(CliCampaign, ShortOptionsCombineAndHelpListsEveryOption) {
  TempDir dir;
  Put(dir.path() / "maps/a.bms", Mission(kKnown));
  const std::string maps = dir.File("maps");
  struct Case {
    std::vector<std::string> args;
    int status;
    bool written;
    bool into_out;  // written as out/KW_a.bms rather than maps/KW_a.bms
  };
  const Case cases[] = {
      {{"-ry", maps}, 0, true, false},
      {{"-r", "--no", maps}, 0, false, false},
      {{"-ryn", maps}, 0, false, false},  // -n is --dry-run, as in make, rsync and git
      {{"-rkyqu", maps}, 0, true, false},
      {{"-ryo", dir.File("out"), maps}, 0, true, true},
      {{"-ryo" + dir.File("out"), maps}, 0, true, true},
      {{"-r", "-y", "--output-dir=" + dir.File("out"), maps}, 0, true, true},
      {{"-rx", maps}, 2, false, false},
      {{"-ry", maps, "-o"}, 2, false, true},
      {{"-ry", "--report", maps}, 2, false, false},  // the folder is taken as the report's name
      {{"--quiet=1", maps}, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    fs::remove_all(dir.path() / "out");
    fs::remove(dir.path() / "maps/KW_a.bms");
    const CliRun run = RunCliWith(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(dir.Has(c.into_out ? "out/KW_a.bms" : "maps/KW_a.bms"), c.written);
    if (c.status == 2) {
      EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "Try 'velmora-cli --help'.\n");
    }
    // A dry run lists what it would write.
    if (c.args[0] == "-ryn") {
      EXPECT_NE(run.out.find("would write "), std::string::npos) << run.out;
    }
  }

  // The problem a usage error names: a name that is no option is unknown, whatever follows it.
  const std::pair<std::string, std::string> usage[] = {
      {"--out=d", "velmora-cli: unknown option --out\n"},
      {"--out", "velmora-cli: unknown option --out\n"},
      {"--quiet=1", "velmora-cli: --quiet takes no value\n"},
      {"-x", "velmora-cli: unknown option -x\n"},
  };
  for (const auto& [arg, problem] : usage) {
    const CliRun run = RunCliWith({arg, maps});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), problem) << arg;
  }

  const std::string help = RunCliWith({"--help"}).out;
  for (const char* option :
       {"-y, --yes ", "    --no ", "-r, --recursive ", "-k, --keep-going ", "-o, --output-dir DIR ",
        "-u, --update ", "    --no-clobber ", "-q, --quiet ", "-n, --dry-run ", "    --json ",
        "    --report FILE ", "    --explain ", "-h, --help ", "    --version "}) {
    EXPECT_NE(help.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  EXPECT_NE(help.find("Example:"), std::string::npos);
  // The map formats as the format table lists them.
  EXPECT_NE(help.find("Converts TAVU maps (" + MapExtensionList() + ")"), std::string::npos);
  EXPECT_EQ(RunCliWith({"-h"}).out, help);
}

// Runs velmora-cli with stdin and stderr on a pseudo-terminal and stdout into log, typing the
// next of typed at each prompt. Yields the exit status and what the terminal showed.
// With interrupt, that signal is sent at the first prompt instead; a run a signal ended yields
// 128 + the signal.
std::pair<int, std::string> RunOnTerminal(const std::vector<std::string>& args,
                                          const std::vector<std::string>& typed,
                                          const std::string& log, int interrupt = 0) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, "no pty"};
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  testing::ChildSetup setup;
  setup.argv = {VELMORA_CLI_PATH};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.new_session = true;
  setup.stdin_fd = slave;
  setup.stdout_fd = out;
  setup.stderr_fd = slave;
  const pid_t child = testing::StartChild(setup);
  close(out);
  close(slave);
  std::string screen;
  std::size_t answered = 0, prompts_seen = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 20000) <= 0) break;  // a hang shows as a missing answer below
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
    std::size_t prompts = 0;
    for (std::size_t at = 0; (at = screen.find("(o/c) ", at)) != std::string::npos; ++at) {
      ++prompts;
    }
    while (prompts_seen < prompts) {
      ++prompts_seen;
      if (interrupt != 0) {
        kill(child, interrupt);
        break;
      }
      const std::string line = answered < typed.size() ? typed[answered++] + "\n" : "\004";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), screen};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, screen};
}

TEST(CliCampaign, AnInterruptEndsWithTheSummaryAndTheReport) {
  TempDir dir;
  dir.Write("a.bms", Mission(kUnknown));
  dir.Write("b.bms", Mission(kKnown));  // asked about: the signal comes at its prompt
  dir.Write("c.bms", Mission(kReplaced));
  const std::string report = dir.File("report.json");
  const std::vector<std::string> maps = {dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")};
  for (const int sig : {SIGINT, SIGTERM}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (json ? " --json" : ""));
      fs::remove(report);
      std::vector<std::string> args = {"--report", report};
      if (json) args.push_back("--json");
      args.insert(args.end(), maps.begin(), maps.end());
      const auto [status, screen] = RunOnTerminal(args, {}, dir.File("log"), sig);
      EXPECT_EQ(status, 128 + sig);
      const std::string what = sig == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)";
      const std::string summary = "refused    " + dir.File("a.bms") +
                                  ": NO TAVU Map !\r\n3 files: 0 written, 1 refused, 0 skipped, "
                                  "2 not run\r\nvelmora-cli: " +
                                  what + "\r\n";
      if (json) {
        EXPECT_EQ(screen.find("3 files:"), std::string::npos) << screen;
      } else {
        // The summary ends what the terminal shows, after the progress line was taken away.
        ASSERT_GE(screen.size(), summary.size());
        EXPECT_EQ(screen.substr(screen.size() - summary.size()), summary) << screen;
        EXPECT_NE(screen.rfind("\r\033[K"), std::string::npos);
      }
      // What the refusal's explanation says is checked elsewhere.
      const std::string text = dir.Read("report.json");
      const std::size_t from = text.find("\"unknown_ids\"");
      const std::string refused =
          from == std::string::npos ? "" : text.substr(from, text.find("},\n{") - from);
      EXPECT_EQ(text, "{\"tables\":[],\"files\":[\n{\"path\":" + cli::JsonString(maps[0]) +
                          ",\"result\":\"refused\",\"reason\":" +
                          cli::JsonString("NO TAVU Map !\n\n" + maps[0]) + ",\"outputs\":[]," +
                          refused + "},\n" + "{\"path\":" + cli::JsonString(maps[1]) +
                          ",\"result\":\"not_run\",\"reason\":\"the batch was " + what +
                          " before it\",\"outputs\":[]," + testing::kNoExplanation + "},\n" +
                          "{\"path\":" + cli::JsonString(maps[2]) +
                          ",\"result\":\"not_run\",\"reason\":\"the batch was " + what +
                          " before it\",\"outputs\":[]," + testing::kNoExplanation + "}\n]}\n");
      EXPECT_FALSE(dir.Has("KW_b.bms"));
      EXPECT_FALSE(dir.Has("KW_c.bms"));
    }
  }
}

// Stdin and stderr are a terminal and stdout is a file, as when a person sends the output to a
// log. The question has to appear on the terminal, while the log keeps what was answered.
TEST(CliCampaign, TheQuestionReachesThePersonWhenStdoutIsRedirected) {
  TempDir dir;
  const std::string question_text = "the Map still original !!";
  struct Case {
    std::vector<std::string> typed;
    bool written;
    int reminders;  // answers not taken, each followed by what is taken
  };
  // In the first case maybe and the empty line each draw a reminder, and YES is then taken. The
  // differing capitals show that case does not matter.
  const Case cases[] = {
      {{"maybe", "", "YES"}, true, 2},
      {{"No"}, false, 0},
      {{"ok"}, true, 0},
      {{"Cancel"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.front());
    dir.Write("a.bms", Mission(kKnown));
    // Removed so that an output written in the case before does not count for a case that cancels.
    fs::remove(dir.path() / "KW_a.bms");
    const auto [status, screen] = RunOnTerminal({dir.File("a.bms")}, c.typed, dir.File("log"));
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(dir.Has("KW_a.bms"), c.written);
    // The person sees which file, the question and the prompt...
    EXPECT_NE(screen.find(dir.File("a.bms") + "\r\nNothing changed !!!\r\n" + question_text),
              std::string::npos)
        << screen;
    // Counts every appearance on the screen, so a reminder too many fails the check just as a
    // missing one does.
    std::size_t reminders = 0;
    for (std::size_t at = 0;
         (at = screen.find("Please answer o, ok, y or yes for OK, or c, cancel, n or no for "
                           "Cancel.",
                           at)) != std::string::npos;
         ++at) {
      ++reminders;
    }
    EXPECT_EQ(reminders, static_cast<std::size_t>(c.reminders));
    // ... and the log keeps the answer, not the question.
    const std::string log = dir.Read("log");
    EXPECT_EQ(log.find(question_text), std::string::npos) << log;
    EXPECT_NE(
        log.find(dir.File("a.bms") + "\nNothing changed !!! -> " + (c.written ? "OK" : "Cancel")),
        std::string::npos)
        << log;
  }
}

TEST(CliCampaign, RunStartsTheTerminalProgramFromAnyFolder) {
  // A copy of the project's scripts around the built program, with cmake and dpkg-query stood in
  // for by scripts that note each call.
  TempDir dir;
  const fs::path root = dir.path() / "velmora";
  fs::create_directories(root / "scripts");
  fs::create_directories(root / "build/bin");
  fs::create_directories(root / "core");
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "run", root / "run");
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "scripts/setup.sh", root / "scripts/setup.sh");
  fs::copy_file(VELMORA_CLI_PATH, root / "build/bin/velmora-cli");
  Put(root / "core/text.cpp", "// a source");
  Put(root / "build/.velmora-built", "");
  // The source is set an hour before the build's stamp, so the copy looks fully built.
  fs::last_write_time(root / "core/text.cpp",
                      fs::last_write_time(root / "build/.velmora-built") - std::chrono::hours(1));
  // Creating text.cpp moved the folder's own time to now, so it is set back as well; the same goes
  // for the freshly copied script.
  fs::last_write_time(root / "core", fs::last_write_time(root / "core/text.cpp"));
  fs::last_write_time(root / "scripts/setup.sh", fs::last_write_time(root / "core/text.cpp"));
  const fs::path fake = dir.path() / "fakebin";
  const std::string calls = dir.File("calls");
  Put(fake / "cmake", "#!/bin/sh\necho cmake >>" + calls + "\n");
  // Skips the arguments that start with a dash and prints each remaining one with ii, dpkg's mark
  // for an installed package, so nothing appears to be missing.
  Put(fake / "dpkg-query", "#!/bin/sh\necho dpkg-query >>" + calls +
                               "\nfor a; do case $a in -*) ;; *) echo \"$a ii \";; esac; done\n");
  fs::permissions(fake / "cmake", fs::perms::owner_all);
  fs::permissions(fake / "dpkg-query", fs::perms::owner_all);
  Put(dir.path() / "work/maps/a.bms", Mission(kReplaced));

  const auto run = [&] {
    const std::string cmd = "cd " + dir.File("work") + " && PATH=" + fake.string() + ":$PATH " +
                            (root / "run").string() + " --yes maps/a.bms >" + dir.File("out") +
                            " 2>" + dir.File("err");
    fs::remove(dir.path() / "work/maps/KW_a.bms");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // Current: the program starts at once, with the caller's folder, and says only its own things.
  EXPECT_EQ(run(), 0) << dir.Read("err");
  EXPECT_TRUE(dir.Has("work/maps/KW_a.bms"));
  EXPECT_FALSE(dir.Has("calls"));
  EXPECT_EQ(dir.Read("err"), "1 file: 1 written, 0 refused, 0 skipped\n");
  EXPECT_EQ(dir.Read("out"), "wrote maps/KW_a.bms\nDone !!\n\n1 replaced\n");

  // A source newer than the build: packages are looked at and the build is run first.
  Put(root / "core/text.cpp", "// changed");
  EXPECT_EQ(run(), 0) << dir.Read("err");
  EXPECT_TRUE(dir.Has("work/maps/KW_a.bms"));
  EXPECT_EQ(dir.Read("calls"), "dpkg-query\ncmake\ncmake\n");
}

}  // namespace
}  // namespace velmora
