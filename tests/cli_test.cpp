// The terminal front end's contract: options, output forms and exit status.
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "mission/mission.h"
#include "tests/child_process.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

using testing::CliRun;
using testing::RunCliWith;
using testing::TempDir;

// The ids decide what becomes of the map, so the tests choose them by the outcome they need: 1292
// is replaced and the map written at once, 1106 has nothing to replace and brings up the question,
// and 1107 gets the map refused.
std::string Mission(const std::vector<int32_t>& ids) {
  return testing::MakeMission("Map", ids);
}

// Status 2 is kept for a command line that cannot be run, apart from the 1 of a failed batch. The
// cases cover no arguments at all, an unknown option, two answers that contradict each other,
// options without a map, and a job count that is not a number, is zero, has letters after it or is
// absent. None of the named maps exists, so the command line has to be turned down before a map is
// opened.
TEST(Cli, UsageErrorsExitWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--frobnicate", "a.bms"},
                                               {"--yes", "--no", "a.bms"},
                                               {"--json"},
                                               {"-j", "a.bms"},
                                               {"--jobs=0", "a.bms"},
                                               {"-j2x", "a.bms"},
                                               {"a.bms", "--jobs"}}) {
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, 2);
    // The reason, then where to read more: not the whole option list.
    const std::vector<std::string> lines = testing::Lines(run.err);
    // This has to be an ASSERT: the checks below index both lines and would read past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test. The same
    // idiom is used throughout these tests.
    EXPECT_EQ(lines[0].rfind("velmora-cli: ", 0), 0u);
    EXPECT_EQ(lines[1], "Try 'velmora-cli --help'.");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(RunCliWith({"--help"}).status, 0);
  EXPECT_NE(RunCliWith({"--help"}).out.find("--yes"), std::string::npos);
  // The project's version and the commit the build is made from.
  // (No std::regex: GCC 12 warns inside it under the sanitizers, and warnings are errors.)
  const std::string version = RunCliWith({"--version"}).out;
  // The macro has to expand to a string literal, because it is joined here with the literals on
  // either side.
  const std::string head = "velmora-cli " VELMORA_PROJECT_VERSION " (";
  ASSERT_EQ(version.rfind(head, 0), 0u) << version;
  std::string commit = version.substr(head.size());
  // The text in the brackets is either exactly "commit unknown" or a commit id, with ", modified"
  // after it or not. For "0123abc, modified)\n" the steps below cut the last 2 characters, then
  // the 10 of ", modified", and leave the 7 digits of "0123abc".
  const bool known = commit != "commit unknown)\n";
  if (known) {
    // With fewer than two characters, size() - 2 would wrap round to a huge position and substr
    // would throw.
    ASSERT_GE(commit.size(), 2u) << version;
    ASSERT_EQ(commit.substr(commit.size() - 2), ")\n") << version;
    commit.resize(commit.size() - 2);
    const std::string modified = ", modified";
    // The size is compared first so that the unsigned subtraction in the next condition cannot
    // wrap.
    if (commit.size() > modified.size() &&
        commit.compare(commit.size() - modified.size(), modified.size(), modified) == 0) {
      commit.resize(commit.size() - modified.size());
    }
    EXPECT_GE(commit.size(), 7u) << version;
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << version;
  }
}

// The lines of out that are (or are not) per-file ops.
std::string FileOps(const std::string& out, bool wanted) {
  // The closing quote in each prefix matters: without it, "File" would also match "FileFailed". A
  // Failure line matches none of the three and so counts among the batch's own steps.
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    const bool file_op = line.rfind("{\"op\":\"File\"", 0) == 0 ||
                         line.rfind("{\"op\":\"Outcome\"", 0) == 0 ||
                         line.rfind("{\"op\":\"FileFailed\"", 0) == 0;
    // Comparing the two flags lets one loop serve both ways: true keeps the per-file lines and
    // false keeps the others. getline drops the line break, so it is put back for comparison with
    // whole output.
    if (file_op == wanted) kept += line + "\n";
  }
  return kept;
}

TEST(Cli, JsonLinesShowEveryStepInOrder) {
  TempDir dir;
  dir.Write("a.bms", Mission({1106}));
  dir.Write("b.bms", Mission({1292}));
  // This file has two parts to play. Given as an input it is refused for its name, whatever it
  // contains, and it also stands where the output of b.bms goes, so that conversion has to replace
  // an existing file.
  dir.Write("KW_b.bms", "an earlier output");
  const CliRun run =
      RunCliWith({"--json", "--yes", dir.File("a.bms"), dir.File("KW_b.bms"), dir.File("b.bms")});
  // One of the three maps is refused, and that alone does not make the run a failure.
  EXPECT_EQ(run.status, 0);
  const std::string q = cli::JsonString(
      "the Map still original !!\r\ndo you want nevertheless save this Map with a KW_xxxx Name "
      "?              ");
  const std::string note = cli::JsonString("Map already converted !!\n\n" + dir.File("KW_b.bms"));
  // The batch's own steps, exactly as they always were...
  EXPECT_EQ(FileOps(run.out, false),
            "{\"op\":\"SetBusy\",\"on\":true}\n"
            "{\"op\":\"AskOkCancel\",\"text\":" +
                q +
                ",\"caption\":\"Nothing changed !!!\",\"answer\":true}\n"
                "{\"op\":\"SetStatus\",\"text\":\"0 replaced\"}\n"
                "{\"op\":\"ShowNote\",\"text\":" +
                note +
                "}\n"
                "{\"op\":\"SetBusy\",\"on\":true}\n"
                "{\"op\":\"SetStatus\",\"text\":\"1 replaced\"}\n"
                "{\"op\":\"SetBusy\",\"on\":false}\n"
                "{\"op\":\"SetStatus\",\"text\":\"1 replaced\"}\n"
                "{\"op\":\"ShowNote\",\"text\":\"Done !!\"}\n");
  // ... with each file's steps between its File and Outcome lines.
  const auto path = [&](const std::string& name) { return cli::JsonString(dir.File(name)); };
  // A result of 0, not merely a match, shows that nothing is printed before the first File line.
  EXPECT_EQ(run.out.find("{\"op\":\"File\",\"path\":" + path("a.bms") +
                         ",\"index\":1,\"total\":3}\n{\"op\":\"SetBusy\""),
            0u);
  // One unbroken piece of text is searched for, from the answer for a.bms to the end of the batch,
  // so a line that slips in between or changes places fails the test. A refused file gives its
  // note again as the reason and has an empty list of outputs.
  EXPECT_NE(run.out.find("\"answer\":true}\n{\"op\":\"SetStatus\",\"text\":\"0 replaced\"}\n"
                         "{\"op\":\"Outcome\",\"path\":" +
                         path("a.bms") + ",\"result\":\"written\",\"reason\":\"\",\"outputs\":[" +
                         path("KW_a.bms") + "]}\n{\"op\":\"File\",\"path\":" + path("KW_b.bms") +
                         ",\"index\":2,\"total\":3}\n{\"op\":\"ShowNote\",\"text\":" + note +
                         "}\n{\"op\":\"Outcome\",\"path\":" + path("KW_b.bms") +
                         ",\"result\":\"refused\",\"reason\":" + note +
                         ",\"outputs\":[]}\n{\"op\":\"File\",\"path\":" + path("b.bms") +
                         ",\"index\":3,\"total\":3}\n{\"op\":\"SetBusy\",\"on\":true}\n"
                         "{\"op\":\"SetStatus\",\"text\":\"1 replaced\"}\n"
                         "{\"op\":\"Outcome\",\"path\":" +
                         path("b.bms") + ",\"result\":\"written\",\"reason\":\"\",\"outputs\":[" +
                         path("KW_b.bms") + "]}\n{\"op\":\"SetBusy\",\"on\":false}\n"),
            std::string::npos);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_TRUE(dir.Has("KW_b.bms"));
}

TEST(Cli, AFailureEndsTheBatchWithStatusOne) {
  TempDir dir;
  dir.Write("b.bms", Mission({1292}));
  const CliRun json = RunCliWith({"--json", "--no", dir.File("missing.bms"), dir.File("b.bms")});
  EXPECT_EQ(json.status, 1);
  // With the per-file lines taken out, the batch must begin with SetBusy and go straight on to
  // Failure.
  EXPECT_EQ(FileOps(json.out, false)
                .find("{\"op\":\"SetBusy\",\"on\":true}\n{\"op\":\"Failure\",\"message\":"),
            0u);
  // The failed file's Outcome comes just before the Failure line, which stays the last.
  EXPECT_NE(json.out.find("\"result\":\"failed\""), std::string::npos);
  // find gives npos, the largest value, for text that is not there, so the order means something
  // only because the checks above show that both lines exist.
  EXPECT_LT(json.out.find("\"result\":\"failed\""), json.out.find("{\"op\":\"Failure\""));
  // Without -k the first failure stops the batch: b.bms could be converted, but it gets neither a
  // File line nor an output.
  EXPECT_EQ(json.out.find("\"op\":\"File\",\"path\":" + cli::JsonString(dir.File("b.bms"))),
            std::string::npos);
  EXPECT_NE(json.out.find("missing.bms"), std::string::npos);
  EXPECT_FALSE(dir.Has("KW_b.bms"));

  const CliRun plain = RunCliWith({dir.File("missing.bms")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("missing.bms"), std::string::npos);
}

// What the terminal does with each kind of what went wrong with a map alone in its batch: the
// exit status, the summary's line for the map (what went wrong with the map itself told without
// its path again, a failure of another file with it) and its count.
TEST(Cli, EachKindOfWhatWentWrongHasItsStatusLineAndCount) {
  struct Case {
    // Besides naming the case in a trace, this gives the label expected in the summary: the text
    // up to the first comma.
    const char* what;
    int32_t id;
    bool output_blocked;  // a folder where the output goes: writing it fails
    std::vector<std::string> options;
    int status;
    std::string line;  // after the label and the map's path
    std::string counts;
  };
  // A refusal and a cancelled question both count as refused and leave status 0. A failure gives 1
  // with or without -k, and only the count differs: without it the line says where the batch
  // ended, with it the map is counted as failed.
  const Case cases[] = {
      {"refused", 1107, false, {}, 0, ": NO TAVU Map !", "1 file: 0 written, 1 refused, 0 skipped"},
      {"cancelled",
       1106,
       false,
       {"--no"},
       0,
       ": Nothing changed !!!",
       "1 file: 0 written, 1 refused, 0 skipped"},
      {"failed",
       1292,
       true,
       {},
       1,
       ": OUTPUT: Cannot create file.",
       "1 file: 0 written, 0 refused, 0 skipped; batch ended by a failure at MAP"},
      {"failed, kept going",
       1292,
       true,
       {"-k"},
       1,
       ": OUTPUT: Cannot create file.",
       "1 file: 0 written, 0 refused, 0 skipped, 1 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("a.bms", Mission({c.id}));
    if (c.output_blocked) std::filesystem::create_directory(dir.path() / "KW_a.bms");
    std::vector<std::string> args = c.options;
    args.push_back(dir.File("a.bms"));
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, c.status);
    // The table is written before the temporary folder exists, so it holds the words OUTPUT and
    // MAP for paths. ": OUTPUT: Cannot create file." becomes ": ", the full path of KW_a.bms, then
    // ": Cannot create file."; text with neither word comes back unchanged.
    const auto filled = [&](std::string text) {
      for (const auto& [name, file] :
           {std::pair<std::string, std::string>{"OUTPUT", "KW_a.bms"}, {"MAP", "a.bms"}}) {
        if (const std::size_t at = text.find(name); at != std::string::npos) {
          text.replace(at, name.size(), dir.File(file));
        }
      }
      return text;
    };
    const std::vector<std::string> lines = testing::Lines(run.err);
    // The summary's line for the map is the last but one, so at least two lines are needed before
    // size() - 2 is used as an index.
    ASSERT_GE(lines.size(), 2u) << run.err;
    std::string label = c.what;
    // "failed, kept going" is cut to "failed", and the next line pads it with spaces to the 11
    // columns of the summary's label.
    label.resize(label.find(',') == std::string::npos ? label.size() : label.find(','));
    label.resize(11, ' ');
    // The system's own words may follow a failure's.
    const std::string listed = lines[lines.size() - 2];
    EXPECT_EQ(listed.rfind(label + dir.File("a.bms") + filled(c.line), 0), 0u) << run.err;
    EXPECT_EQ(lines.back(), filled(c.counts));
  }
}

TEST(Cli, TheQuestionIsAnsweredByOptionTerminalOrCancel) {
  struct Case {
    std::vector<std::string> options;
    std::string typed;
    bool tty;
    bool written;
    bool warned;
  };
  // An option outranks what is typed. At a terminal, case and surrounding spaces do not matter, a
  // line that is no answer is passed over ("maybe" and then "c" cancels), the first real answer
  // stands ("CANCEL" before "o"), and the end of input cancels without a warning. Away from a
  // terminal the typed "o" is not taken: the answer is Cancel, with a warning.
  const Case cases[] = {
      {{"--yes"}, "", false, true, false},     {{"--no"}, "o\n", true, false, false},
      {{}, "o\n", true, true, false},          {{}, "maybe\nc\n", true, false, false},
      {{}, "Y\n", true, true, false},          {{}, " yes \n", true, true, false},
      {{}, "\nOk\n", true, true, false},       {{}, "N\n", true, false, false},
      {{}, "CANCEL\no\n", true, false, false}, {{}, "", true, false, false},
      {{}, "o\n", false, false, true},         {{"--json"}, "o\n", false, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("a.bms", Mission({1106}));
    std::vector<std::string> args = c.options;
    args.push_back(dir.File("a.bms"));
    const CliRun run = RunCliWith(args, c.typed, c.tty);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.Has("KW_a.bms"), c.written) << c.typed;
    EXPECT_EQ(run.err.find("answering Cancel") != std::string::npos, c.warned) << c.typed;
    if (std::find(c.options.begin(), c.options.end(), "--json") == c.options.end()) {
      EXPECT_NE(run.out.find("Nothing changed !!!"), std::string::npos);
      // "0 replaced" and its line break make 11 characters. The count is 0 even where the map is
      // written, since id 1106 has nothing to replace.
      EXPECT_EQ(run.out.substr(run.out.size() - 11), "0 replaced\n");
    } else {
      EXPECT_NE(run.out.find("\"answer\":false"), std::string::npos);
    }
  }
}

TEST(Cli, JsonStringsAreValidUtf8) {
  // A C++ hex escape takes in every hex digit that follows it. These strings work because the next
  // character is never one, such as the "l" after \xBC; a name with a letter from a to f there
  // would have to be split into two literals.
  EXPECT_EQ(cli::JsonString("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(cli::JsonString("M\xC3\xBCller"), "\"M\xC3\xBCller\"");                // UTF-8 stays
  // Bytes that are not valid UTF-8 are read as Windows-1252: FC becomes U+00FC, written C3 BC, and
  // 80 becomes the euro sign U+20AC, written E2 82 AC.
  EXPECT_EQ(cli::JsonString("M\xFCller \x80"), "\"M\xC3\xBCller \xE2\x82\xAC\"");  // 1252 read
}

// Unlike the tests through RunCliWith, this one starts the built program from a shell, so its real
// exit status is what gets checked.
TEST(Cli, TheProgramNeverCrashesAndReportsItsStatus) {
  TempDir dir;
  dir.Write("a.bms", Mission({1292}));
  // Four bytes in all, so the file ends before a mission can be read from it. It comes first on
  // the command line to show that the map after it is still converted.
  dir.Write("bad.bms", std::string("BMS\x13", 4));
  const std::string cmd = std::string(VELMORA_CLI_PATH) + " --json " + dir.File("bad.bms") + " " +
                          dir.File("a.bms") + " </dev/null >" + dir.File("out.txt") + " 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_NE(dir.Read("out.txt").find("BMS File is truncated !"), std::string::npos);
  const int usage = std::system((std::string(VELMORA_CLI_PATH) + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(usage), 2);
}

TEST(Cli, PlainOutputShowsControlBytesInNamesEscaped) {
  TempDir dir;
  const std::string done = "KW_a\nb\x1b[31m.bms";     // refused by its name
  const std::string title = "c\x1b]0;pwned\x07.bms";  // converted
  dir.Write(done, Mission({1292}));
  dir.Write(title, Mission({1292}));
  const CliRun run =
      RunCliWith({"--yes", dir.File(done), dir.File(title), dir.File("gone\x1b[2J.bms")});
  // The third name does not exist, which makes the run fail after the first map is refused and the
  // second converted. That brings the three names out by different ways: a note, a written output
  // and an error.
  EXPECT_EQ(run.status, 1);
  // Only what is shown is escaped; the file on the disk keeps the raw bytes of its name.
  EXPECT_TRUE(dir.Has("KW_" + title));
  const std::string both = run.out + run.err;
  EXPECT_EQ(both.find('\x1b'), std::string::npos) << both;
  EXPECT_EQ(both.find('\x07'), std::string::npos) << both;
  // The note keeps its own line breaks; the name's are shown.
  EXPECT_NE(run.out.find("Map already converted !!\n\n" + dir.File("KW_a") + "\\nb\\x1b[31m.bms\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("gone\\x1b[2J.bms"), std::string::npos) << run.err;
}

// Runs velmora-cli with stdout on a pipe nobody reads (closed) or on /dev/full (full), maybe
// with SIGPIPE ignored as the caller may have it.
struct BrokenStdoutRun {
  // The raw wait status, not an exit code, since the tests have to tell an end by a signal from an
  // ordinary exit.
  int status = 0;
  std::string err;
};
BrokenStdoutRun RunWithBrokenStdout(const std::vector<std::string>& args, bool closed,
                                    bool ignore_sigpipe) {
  int out_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  // The read end is closed before the child starts, so its very first write to the pipe already
  // finds no reader.
  close(out_pipe[0]);
  // Every write to /dev/full fails as on a disk with no space left. Both descriptors are opened
  // whichever one is used, which lets the clean-up below be the same for either case.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  testing::ChildSetup child;
  child.argv = {VELMORA_CLI_PATH};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.stdout_fd = closed ? out_pipe[1] : full;
  child.limits.ignore_sigpipe = ignore_sigpipe;
  const testing::ChildResult result = testing::RunChild(child);
  close(out_pipe[1]);
  close(full);
  return {result.status, result.err};
}

TEST(Cli, AStdoutThatCannotBeWrittenEndsTheRunCleanly) {
  TempDir dir;
  dir.Write("a.bms", Mission({1292}));
  for (const bool json : {true, false}) {
    std::vector<std::string> args{"--yes", dir.File("a.bms")};
    if (json) args.insert(args.begin(), "--json");
    SCOPED_TRACE(json ? "json" : "plain");
    // A reader that went away: the run ends as that signal would, after one line.
    const BrokenStdoutRun closed = RunWithBrokenStdout(args, true, false);
    ASSERT_TRUE(WIFSIGNALED(closed.status)) << closed.status;
    EXPECT_EQ(WTERMSIG(closed.status), SIGPIPE);
    EXPECT_EQ(closed.err, "velmora-cli: standard output closed (SIGPIPE)\n");
    // With SIGPIPE ignored, or a full disk: a failure like any other.
    for (const bool closed_pipe : {true, false}) {
      const BrokenStdoutRun failed = RunWithBrokenStdout(args, closed_pipe, true);
      ASSERT_TRUE(WIFEXITED(failed.status));
      EXPECT_EQ(WEXITSTATUS(failed.status), 1);
      EXPECT_NE(failed.err.find("standard output: Cannot write."), std::string::npos) << failed.err;
    }
    // Plain output comes only once the map is written; JSON says it is busy first.
    const std::vector<std::string> left =
        json ? std::vector<std::string>{"a.bms"} : std::vector<std::string>{"KW_a.bms", "a.bms"};
    EXPECT_EQ(dir.Names(), left);
    // Leaves the folder with a.bms alone for the next pass; remove simply returns false when there
    // is no output to delete.
    std::filesystem::remove(dir.path() / "KW_a.bms");
  }
}

}  // namespace
}  // namespace velmora
