// --explain end to end: what each conversion found out, as the terminal shows it, against the
// bytes the test made; the same with one job or many; and nothing else changed by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "mission/mission.h"
#include "project/container.h"
#include "tests/builders/packed_project.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Lines;
using testing::Put;
using testing::RunCliWith;
using testing::TempDir;

using testing::kKnown;
using testing::kReplaced;
using testing::kUnknown;

bool IsOp(const std::string& line, const std::string& op) {
  return line.rfind("{\"op\":\"" + op + "\"", 0) == 0;
}

std::vector<std::string> OpLines(const std::string& out, const std::string& op) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out)) {
    if (IsOp(line, op)) lines.push_back(line);
  }
  return lines;
}

// A small campaign of every kind of map, refused and converted, with side files.
void WriteCampaign(const fs::path& root) {
  Put(root / "a_refused.bms", testing::MakeMission("A", {kReplaced, kKnown, kUnknown}));
  Put(root / "b_written.bms", testing::MakeMission("B", {kReplaced, kReplaced}));
  Put(root / "b_written.wac", "wac");
  Put(root / "b_written.til", "til");
  Put(root / "KW_b_written.til", "kept");
  Put(root / "c.npj",
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>C</MISSION_NAME>\r\n"
      "\t<OBJECT>\r\n\t\t<TYPE_ID>1292</TYPE_ID>\r\n\t</OBJECT>\r\n</NILE_PROJECT>\r\n");
  Put(root / "d.npj",
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>D</MISSION_NAME>\r\n"
      "\t<OBJECT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n\t</OBJECT>\r\n</NILE_PROJECT>\r\n");
  Put(root / "e.npz",
      testing::PackedProject(ProjectKind::PackedV1,
                             "<NILE_PROJECT>\r\n\t<MISSION_NAME>E</MISSION_NAME>\r\n"
                             "\t<UNIT>\r\n\t\t<TYPE_ID>88001</TYPE_ID>\r\n\t</UNIT>\r\n"
                             "</NILE_PROJECT>\r\n",
                             "E"));
  Put(root / "f_bad.bms", "BMX");
}

TEST(CliExplain, OneJobOrManyGiveTheSameExplainLines) {
  TempDir dir;
  std::vector<std::string> explained[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path root = dir.path() / ("run" + std::to_string(run));
    WriteCampaign(root);
    const CliRun result = RunCliWith(
        {"--json", "--explain", "--yes", "-r", "-j", run == 0 ? "1" : "8", root.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    for (std::string line : OpLines(result.out, "Explain")) {
      // The same campaign in another folder: the lines compared without the folder.
      const std::string folder = cli::JsonString(root.string() + "/");
      const std::string bare = folder.substr(1, folder.size() - 2);
      for (std::size_t at; (at = line.find(bare)) != std::string::npos;)
        line.erase(at, bare.size());
      explained[run].push_back(line);
    }
  }
  EXPECT_EQ(explained[0].size(), 6u);
  EXPECT_EQ(explained[0], explained[1]);
}

TEST(CliExplain, WithoutExplainTheLinesAreThoseOfToday) {
  TempDir dir;
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    const fs::path plain_root = dir.path() / (json ? "j0" : "p0");
    const fs::path explained_root = dir.path() / (json ? "j1" : "p1");
    WriteCampaign(plain_root);
    WriteCampaign(explained_root);
    std::vector<std::string> args = {"--yes", "-r"};
    if (json) args.push_back("--json");
    std::vector<std::string> plain_args = args, explain_args = args;
    plain_args.push_back(plain_root.string());
    explain_args.push_back("--explain");
    explain_args.push_back(explained_root.string());
    const CliRun without = RunCliWith(plain_args);
    const CliRun with = RunCliWith(explain_args);
    // What --explain printed, its own lines left out: the Explain lines, or the indented lines
    // and the name line of a file that had nothing else said about it.
    const std::vector<std::string> lines = Lines(with.out);
    const auto indented = [&lines](std::size_t i) {
      return i < lines.size() && lines[i].rfind("  ", 0) == 0;
    };
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (json ? IsOp(line, "Explain") : indented(i)) continue;
      if (!json && indented(i + 1) && line.find(explained_root.string()) == 0) continue;
      for (std::size_t at; (at = line.find(explained_root.string())) != std::string::npos;) {
        line.replace(at, explained_root.string().size(), plain_root.string());
      }
      kept.push_back(line);
    }
    EXPECT_EQ(kept, Lines(without.out));
    EXPECT_EQ(OpLines(without.out, "Explain").size(), 0u);
    if (json) {
      EXPECT_EQ(OpLines(with.out, "Explain").size(), 6u);
    }
  }
}

}  // namespace
}  // namespace velmora
