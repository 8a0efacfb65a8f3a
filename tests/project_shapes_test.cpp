// Projects of every shape a long text can take, converted by velmora-cli under an address-space
// limit a few times their size: the memory of a conversion follows the length of its text, never
// its square, whatever the encoding (about twice the text at its peak), and a shape the parser
// stops on is refused, not fatal.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "project/container.h"
#include "tests/builders/packed_project.h"
#include "tests/child_process.h"
#include "tests/hostile_support.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Room for the program itself (its libraries, its threads' stacks, the address space the C
// library's heaps reserve whatever they hold) and a few times the file.
constexpr std::size_t kProgramRoom = 384 * kMiB;
constexpr std::size_t kRoomPerTextByte = 4;

std::string Project(const std::string& declaration, const std::string& body) {
  return declaration + "<NILE_PROJECT>\r\n<MISSION_NAME>Shape</MISSION_NAME>\r\n" + body +
         "\r\n<OBJECT><TYPE_ID>1292</TYPE_ID></OBJECT>\r\n</NILE_PROJECT>\r\n";
}

std::string Declared(const std::string& encoding) {
  return encoding.empty() ? std::string()
                          : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n";
}

std::string Repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// 5 MiB of numbered lines, one byte of it replaced by damaged at offset at (from its end when
// negative); *line is the line that byte is on, counted from first.
std::string DamagedLines(char damaged, long at, int first, int* line) {
  std::string lines;
  for (int i = 0; lines.size() < 5 * kMiB; ++i) {
    lines += "line " + std::to_string(1000000 + i) + " " + std::string(80, 'y') + "\r\n";
  }
  const std::size_t offset = at >= 0 ? static_cast<std::size_t>(at) : lines.size() + at;
  lines[offset] = damaged;
  *line = first + static_cast<int>(std::count(lines.begin(), lines.begin() + offset, '\n'));
  return lines;
}

struct Shape {
  std::string name;
  std::string input;  // the file's name, whose extension says its kind
  std::string bytes;
  // Written, with this text in the output as it stands in the input; or refused, as a text that
  // does not parse on this line.
  std::string kept;
  int refused_on_line = 0;
  std::size_t text_size = 0;  // of the project text, unpacked (0: the file's size)
  // The most memory the conversion may hold, in bytes a byte of text, beyond kPeakRoom.
  std::size_t peak_per_text_byte = 2;
};

// What a conversion may hold beyond its bytes a byte of text: the program and its threads.
constexpr std::size_t kPeakRoom = 32 * kMiB;

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  // One element's long text in each encoding a project declares, in ASCII and not: libxml2 hands
  // a text over in pieces, the smaller the more it decodes.
  for (const std::string encoding : {"", "UTF-8", "ISO-8859-1", "windows-1252"}) {
    const bool utf8 = encoding.empty() || encoding == "UTF-8";
    const std::string ascii = "<BIG>" + Repeated("abc def ", 3 * kMiB) + "</BIG>";
    const std::string other =
        "<BIG>" + Repeated(utf8 ? "abc \xC3\xA8 " : "abc \xE8 ", 3 * kMiB) + "</BIG>";
    const std::string label = encoding.empty() ? "undeclared" : encoding;
    shapes.push_back(
        {"ASCII text, " + label, "ascii.npj", Project(Declared(encoding), ascii), ascii});
    shapes.push_back(
        {"non-ASCII text, " + label, "latin.npj", Project(Declared(encoding), other), other});
  }
  const std::string packed = "<BIG>" + Repeated("abc \xC3\xA8 ", 3 * kMiB) + "</BIG>";
  shapes.push_back({"non-ASCII text, packed", "packed.npz",
                    testing::PackedProject(ProjectKind::PackedV1, Project("", packed)), packed});
  shapes.back().text_size = Project("", packed).size();
  // A long blank text between two elements is not kept.
  shapes.push_back({"a long blank text", "blank.npj",
                    Project("", "<A>x</A>" + Repeated("\r\n \t ", 3 * kMiB) + "<B>y</B>"),
                    "<A>x</A><B>y</B>"});
  const std::string lines = "<DESCRIPTION>" + Repeated("Sand\r\n", 6 * 300000) + "</DESCRIPTION>";
  shapes.push_back({"300,000 lines in one element", "lines.npj", Project("", lines), lines});

  // The text starts on line 3, behind the root's and the mission name's lines.
  const struct {
    const char* where;
    long at;
  } damages[] = {{"start", 17}, {"middle", 5 * kMiB / 2}, {"end", -4}};
  for (const auto& damage : damages) {
    int line = 0;
    const std::string text = DamagedLines('\xFF', damage.at, 3, &line);
    shapes.push_back({std::string("damaged byte at the ") + damage.where, "damaged.npj",
                      Project("", "<BIG>" + text + "</BIG>"), "", line});
    // A byte Windows-1252 leaves unassigned, behind the declaration's line.
    const std::string cp1252 = DamagedLines('\x81', damage.at, 4, &line);
    shapes.push_back({std::string("unassigned Windows-1252 byte at the ") + damage.where,
                      "unassigned.npj",
                      Project(Declared("windows-1252"), "<BIG>" + cp1252 + "</BIG>"), "", line});
  }

  // Shapes past libxml2's own bounds, which the program's own bounds let through.
  const std::string attribute = "<BIG a=\"" + std::string(10 * kMiB, 'v') + "\"/>";
  // The parser holds a value, comment or section whole while it reads it, in a buffer that
  // grows by doubling, so such a shape takes up to about twice more.
  shapes.push_back({"a 10 MiB attribute", "attribute.npj", Project("", attribute), attribute});
  shapes.back().peak_per_text_byte = 4;
  std::string wide;
  for (int i = 0; i < 12; ++i)
    wide += " a" + std::to_string(i) + "=\"" + std::string(kMiB, 'w') + "\"";
  shapes.push_back({"a tag of 12 attributes of 1 MiB", "wide.npj",
                    Project("", "<WIDE" + wide + "/>"), "<WIDE" + wide + "/>"});
  shapes.back().peak_per_text_byte = 4;
  const std::string big(11 * kMiB, 'b');
  const std::string sections = "<!--" + big + "--><N><![CDATA[" + big + "]]></N><?pi " + big + "?>";
  shapes.push_back({"an 11 MiB comment, CDATA section and processing instruction", "long.npj",
                    Project("", sections), sections});
  shapes.back().peak_per_text_byte = 4;
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<D>";
  deep += "x";
  for (int i = 0; i < 300; ++i) deep += "</D>";
  shapes.push_back({"depth 300", "deep.npj", Project("", "<DEEP>" + deep + "</DEEP>"),
                    "<DEEP>" + deep + "</DEEP>"});
  const std::string name(60000, 'N');
  const std::string named = "<" + name + ">x</" + name + ">";
  shapes.push_back({"a 60,000-character name", "name.npj", Project("", named), named});
  return shapes;
}

struct LimitedRun {
  int status = -1;             // as waitpid gives it
  std::size_t peak_bytes = 0;  // the most memory the program held resident
};

// velmora-cli under an address-space limit, started by a small program of its own (a copy of this
// process would count into its peak), never from a forked copy of this one.
LimitedRun RunLimited(const TempDir& dir, std::size_t limit, const std::vector<std::string>& args) {
  testing::ChildSetup child;
  child.argv = {VELMORA_PEAK_MEMORY_PATH, std::to_string(limit), dir.File("peak"),
                VELMORA_CLI_PATH};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  LimitedRun run;
  run.status = testing::RunChild(child).status;
  if (dir.Has("peak")) run.peak_bytes = std::stoull(dir.Read("peak"));
  return run;
}

TEST(ProjectShapes, EveryShapeConvertsWithinAFewTimesItsSizeAndHoldsAboutTwiceIt) {
  // The sanitizer's shadow memory takes the address space a limit leaves.
  if (testing::kAddressSanitizer) GTEST_SKIP() << "needs the plain allocator";
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    dir.Write(shape.input, shape.bytes);
    const std::size_t text_size = shape.text_size != 0 ? shape.text_size : shape.bytes.size();
    const std::size_t limit = kProgramRoom + kRoomPerTextByte * text_size;
    const LimitedRun run = RunLimited(
        dir, limit,
        {"--yes", "--quiet", "--report", dir.File("report.json"), dir.File(shape.input)});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "the batch failed, or a signal ended it";
    const std::string report = dir.Has("report.json") ? dir.Read("report.json") : "";
    if (shape.refused_on_line == 0) {
      EXPECT_NE(report.find("\"result\":\"written\""), std::string::npos) << report;
      const std::string output = dir.Has("KW_" + shape.input) ? dir.Read("KW_" + shape.input) : "";
      if (!shape.kept.empty() && shape.input.find(".npz") == std::string::npos) {
        EXPECT_NE(output.find(shape.kept), std::string::npos);
      }
    } else {
      EXPECT_NE(report.find("\"result\":\"refused\""), std::string::npos) << report.substr(0, 400);
      const std::string line =
          "does not parse as XML at line " + std::to_string(shape.refused_on_line) + ",";
      EXPECT_NE(report.find(line), std::string::npos) << report.substr(0, 400);
      EXPECT_FALSE(dir.Has("KW_" + shape.input));
    }
    EXPECT_LE(run.peak_bytes, shape.peak_per_text_byte * text_size + kPeakRoom) << "peak memory";
    std::cout << "[ shape    ] " << shape.name << ": " << text_size / 1024 << " KiB, peak "
              << run.peak_bytes / 1024 << " KiB\n";
  }
}

}  // namespace
}  // namespace velmora
