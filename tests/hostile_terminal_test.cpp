// Names made to act on the terminal: whatever bytes a map's name holds, nothing velmora-cli prints
// about it (plain lines, the summary, failures, the progress line on a terminal) lets the terminal
// take them as a control: no control character but the line breaks and the progress line's own
// redraw, no C1 control, raw or written in UTF-8.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "core/cp1252.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

using testing::TempDir;

// Everything in text a terminal would act on, described; empty when there is nothing. The
// progress line's own carriage return and "clear to the end of the line" are left out.
std::string ControlsIn(std::string text) {
  for (const char* own : {"\r\x1b[K", "\x1b[K", "\r"}) {
    const std::string seq = own;
    for (std::size_t at; (at = text.find(seq)) != std::string::npos;) text.erase(at, seq.size());
  }

  std::string found;
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) {
      cp = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) {
      found += "U+" + std::to_string(cp) + " at " + std::to_string(i) + "; ";
    }
    i += len;
  }
  return found;
}

TEST(HostileTerminal, NamesNeverReachTheTerminalAsControls) {
  const std::string map = testing::MakeMission("Map", {1292});
  const char* const names[] = {
      "esc\x1b[31mred.bms",  // CSI in 7 bits
      "csi\xc2\x9b"
      "31mred.bms",  // CSI as a C1 control in UTF-8
      "osc\xc2\x9d"
      "0;title\x07.bms",  // OSC as a C1 control in UTF-8, ended by BEL
      "raw\x9b"
      "2J.bms",  // a raw C1 byte (no UTF-8)
      "raw\x9d"
      "0;t.bms",               // a raw byte Windows-1252 leaves unassigned
      "bell\x07\x08\x7f.bms",  // BEL, backspace, DEL
      "line\nfeed\rreturn.bms",
  };
  for (const char* name : names) {
    SCOPED_TRACE(cli::JsonString(name));
    TempDir dir;
    dir.Write(name, map);
    dir.Write("b.bms", map);
    dir.Write(std::string("KW_") + name, map);  // refused by its name
    for (const bool tty : {false, true}) {
      std::istringstream in;
      std::ostringstream out, err;
      cli::Terminal term{in, out, err};
      term.stderr_is_tty = tty;
      term.columns = 200;
      const int status = cli::RunCli({"-yk", dir.File(name), dir.File(std::string("KW_") + name),
                                      dir.File(std::string("gone-") + name), dir.File("b.bms")},
                                     term);
      EXPECT_EQ(status, cli::kExitFailure) << err.str();
      EXPECT_TRUE(dir.Has(std::string("KW_") + name));
      EXPECT_EQ(ControlsIn(out.str()), "") << out.str();
      EXPECT_EQ(ControlsIn(err.str()), "") << (tty ? "on a terminal: " : "") << err.str();
    }
  }
}

}  // namespace
}  // namespace velmora
