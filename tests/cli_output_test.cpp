// How the terminal tells about one file from its report alone: the "wrote" line and the Outcome
// line, with reports filled in by hand as a conversion would fill them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "cli/terminal_ui.h"

namespace velmora {
namespace {

struct Printed {
  std::string plain, json;
};

// What PlainUi and JsonUi print for report, between its file's beginning and its end.
Printed Print(const FileReport& report, bool keep_going = false) {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Terminal term{in, out, err};
  cli::Answerer answerer(true, term);
  cli::ProgressLine progress(term, false);
  cli::ShownNames names;
  cli::PlainUi plain(term, answerer, progress, names, {keep_going, false, false});
  plain.BeginFile(report.path, report.index, 1);
  plain.EndFile(report);
  Printed printed;
  printed.plain = out.str();
  out.str("");
  cli::JsonUi json(term, answerer, {keep_going, false, false});
  json.BeginFile(report.path, report.index, 1);
  json.EndFile(report);
  printed.json = out.str();
  printed.json.erase(0, printed.json.find('\n') + 1);  // the File line
  return printed;
}

SideFileOutcome Side(const char* ext, SideFileResult result, std::string target = {}) {
  return {ext, result, std::move(target)};
}

TEST(CliOutput, TheWroteLineAndTheOutcomeSayWhichSideFilesWereCopiedAndWhichKept) {
  using R = SideFileResult;
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    std::vector<SideFileOutcome> sides;
    std::string plain;
    std::string kept;  // what the Outcome line adds
  };
  const Case cases[] = {
      {"no side files", {"m/KW_p.bms"}, {}, "wrote m/KW_p.bms\n", ""},
      {"all copied",
       {"m/KW_p.bms", "m/KW_p.wac", "m/KW_p.til"},
       {Side(".wac", R::Copied, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".til", R::Copied, "m/KW_p.til")},
       "wrote m/KW_p.bms (+2 side files)\n",
       ""},
      {"one kept",
       {"m/KW_p.bms", "m/KW_p.wac"},
       {Side(".wac", R::Copied, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".til", R::Kept, "m/KW_p.til")},
       "wrote m/KW_p.bms (copied .wac; kept .til: KW_p.til already there)\n",
       ",\"kept\":[\"m/KW_p.til\"]"},
      {"all kept",
       {"m/KW_p.bms"},
       {Side(".wac", R::Kept, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".TIL", R::Kept, "m/KW_p.TIL")},
       "wrote m/KW_p.bms (kept .wac: KW_p.wac already there, .TIL: KW_p.TIL already there)\n",
       ",\"kept\":[\"m/KW_p.wac\",\"m/KW_p.TIL\"]"},
      {"a name to escape",
       {"m/KW_p\x1b.bms"},
       {Side(".til", R::Kept, "m/KW_p\x1b.til")},
       "wrote m/KW_p\\x1b.bms (kept .til: KW_p\\x1b.til already there)\n",
       ",\"kept\":[\"m/KW_p\\u001b.til\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileReport report;
    report.path = "m/p.bms";
    report.outcome = FileOutcome::Written;
    report.outputs = c.outputs;
    report.explanation.sideFiles = c.sides;
    const Printed printed = Print(report);
    EXPECT_EQ(printed.plain, c.plain);
    std::string outputs;
    for (const std::string& output : c.outputs) {
      outputs += (outputs.empty() ? "" : ",") + cli::JsonString(output);
    }
    EXPECT_EQ(printed.json,
              "{\"op\":\"Outcome\",\"path\":\"m/p.bms\",\"result\":\"written\","
              "\"reason\":\"\",\"outputs\":[" +
                  outputs + "]" + c.kept + "}\n");
  }
}

}  // namespace
}  // namespace velmora
