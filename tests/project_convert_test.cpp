/*
 * Runs project files through the converter, mostly as whole batches in a temporary directory, and
 * compares the files left there and the recorded calls to the user interface with exact
 * expectations. ProjectText, Mission and Object build the input, while OutObject and OutputBody
 * give the form in which the output is compared. PackedFile wraps such a text in a packed header,
 * and Inflate unpacks what the converter wrote. Two outcomes are kept apart throughout: a refused
 * file leaves a note and the batch goes on, but an exception leaves Run and later files stay
 * untouched. Outcome skips the batch and calls ConvertProjectBytes directly to compare thread
 * counts.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "project/container.h"
#include "project/convert.h"
#include "project/xml_document.h"
#include "tests/builders/packed_project.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;
using testing::TestBatch;

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Project text as an editor writes it: one element a line, CR LF breaks.
std::string ProjectText(const std::vector<std::string>& body, const std::string& decl = kDecl) {
  // An empty declaration adds no blank line either, so the text then begins directly with the root
  // tag.
  std::string text = decl.empty() ? "" : decl + "\r\n";
  text += "<NILE_PROJECT>\r\n";
  // An entry may hold breaks of its own: one Object entry spans four lines of the file, so entries
  // and line numbers run in step only up to the first such entry.
  for (const std::string& line : body) text += line + "\r\n";
  return text + "</NILE_PROJECT>\r\n";
}

std::string Mission(const std::string& name) {
  return "\t<MISSION_NAME>" + name + "</MISSION_NAME>";
}

// OutObject is the counterpart for the output: same tags and position, but without the tabs and
// breaks, because the converted document drops whitespace between elements.
std::string Object(const std::string& id) {
  return "\t<OBJECT>\r\n\t\t<TYPE_ID>" + id + "</TYPE_ID>\r\n\t\t<POS>1 2 3</POS>\r\n\t</OBJECT>";
}

// The body of the output: what the converted document holds between the root tags.
std::string OutputBody(const std::string& out) {
  // The first opening tag and the last closing tag bound the body. For
  // "<NILE_PROJECT>ab</NILE_PROJECT>" b is 0 and e is 16, so 16 - 0 - 14 leaves the two characters
  // "ab". Without a root the text comes back with a prefix, which makes the comparison fail and
  // show what was written.
  const std::string open = "<NILE_PROJECT>", close = "</NILE_PROJECT>";
  const std::size_t b = out.find(open), e = out.rfind(close);
  if (b == std::string::npos || e == std::string::npos) return "(no root) " + out;
  return out.substr(b + open.size(), e - b - open.size());
}

std::string OutObject(const std::string& id) {
  return "<OBJECT><TYPE_ID>" + id + "</TYPE_ID><POS>1 2 3</POS></OBJECT>";
}

// The size must be at least that of the unpacked text, since uncompress reports an error when the
// buffer is too small. It sets out_size to the length really produced, and the result is cut to
// that, so a shorter text shows up as a difference and not as trailing NULs.
std::string Inflate(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  uLongf out_size = static_cast<uLongf>(size);
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(&out[0]), &out_size,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
      Z_OK);
  out.resize(out_size);
  return out;
}

// The filler byte depends on the offset alone, cut to eight bits: offset 20 gives 260, which
// becomes 4. Equal arguments therefore pass equal filler, and differing offsets mostly give
// differing bytes, so header bytes that moved would be noticed.
std::string PackedFile(ProjectKind kind, const std::string& text, const std::string& name) {
  return testing::PackedProject(kind, text, name,
                                [](std::size_t offset) { return static_cast<char>(offset * 13); });
}

// One file goes through the repairs and the replacement together. The wrong closing tag of CORNER1
// is mended, "&" becomes "+", and the lone LF and CR in the description become CR LF. Of the ids,
// 1292 turns into 2010 and 2010 into 9070 while 1106 stays, which makes two replacements.
TEST(ProjectConvert, ConvertsAPlainProjectByteExact) {
  TempDir dir;
  dir.Write("desert.npj", ProjectText({Mission("Desert"), "\t<CORNER1>0 0 0</CORNER2>",
                                       Object("1292"), Object("2010"), Object("1106"), "\t<EVENTS>",
                                       "\t\t<VALUE>Go & win</VALUE>", "\t</EVENTS>",
                                       "\t<DESCRIPTION>One\nTwo\rThree", "</DESCRIPTION>"}));
  TestBatch batch;
  batch.Run({dir.File("desert.npj")});
  EXPECT_EQ(dir.Read("KW_desert.npj"),
            std::string(kDecl) + "\r\n<NILE_PROJECT><MISSION_NAME>KW_Desert</MISSION_NAME>" +
                "<CORNER1>0 0 0</CORNER1>" + OutObject("2010") + OutObject("9070") +
                OutObject("1106") + "<EVENTS><VALUE>Go + win</VALUE></EVENTS>" +
                "<DESCRIPTION>One\r\nTwo\r\nThree\r\n</DESCRIPTION></NILE_PROJECT>\r\n");
  // The whole call list is compared, so an extra call or a changed order fails too. The count is
  // shown once for the file while busy and once more after the busy state ends, just before the
  // closing note.
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{"SetBusy|on", "SetStatus|2 replaced", "SetBusy|off",
                                      "SetStatus|2 replaced", "ShowNote|Done !!"}));
}

TEST(ProjectConvert, DocumentPass) {
  struct Case {
    const char* what;
    // These are the entries between the root tags; ProjectText adds the declaration and the tags.
    std::vector<std::string> body;
    std::string note;  // "" when the file is written; the path follows it
    // Compared only when note is empty, since a refused file has no output to read.
    std::string out_body;
    // Checked for refused files as well, where it must be 0: the "already converted" case holds a
    // replaceable 1292 that must not be counted.
    int32_t replaced;
  };
  // Forty characters: 26 letters, 10 digits and 4 more letters. The cut keeps the 26 capitals and
  // "01", and with the prefix the name written is 31 characters long.
  const std::string name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  // Replacement looks an id up once and does not follow the result further: 1292 becomes 2010 and
  // stops there, though a 2010 in the input becomes 9070. An object is a direct child of the root
  // with a TYPE_ID directly inside it, whatever the child is called; a TYPE_ID placed deeper or
  // standing alone under the root is left as it is, even with an id that would refuse the map.
  const Case cases[] = {
      {"already converted",
       {Mission("KW_Desert"), Object("1292")},
       "Map already converted !!",
       "",
       0},
      {"kw_ in lower case is not a prefix",
       {Mission("kw_x")},
       "",
       "<MISSION_NAME>KW_kw_x</MISSION_NAME>",
       0},
      {"40 characters cut to 28",
       {Mission(name40)},
       "",
       "<MISSION_NAME>KW_" + name40.substr(0, 28) + "</MISSION_NAME>",
       0},
      {"untrimmed name", {Mission(" a ")}, "", "<MISSION_NAME>KW_ a </MISSION_NAME>", 0},
      {"missing mission name is added at the end",
       {Object("1106")},
       "",
       OutObject("1106") + "<MISSION_NAME>KW_</MISSION_NAME>",
       0},
      {"only the first MISSION_NAME counts",
       {Mission("A"), Mission("KW_B")},
       "",
       "<MISSION_NAME>KW_A</MISSION_NAME><MISSION_NAME>KW_B</MISSION_NAME>",
       0},
      {"unknown id", {Mission("M"), Object("1106"), Object("1107")}, "NO TAVU Map !", "", 0},
      {"empty id", {Mission("M"), "<OBJECT><TYPE_ID></TYPE_ID></OBJECT>"}, "NO TAVU Map !", "", 0},
      {"space before the id", {Mission("M"), Object(" 1106")}, "NO TAVU Map !", "", 0},
      {"the chain 1292 -> 2010 -> 9070 is applied once",
       {Mission("M"), Object("1292"), Object("2010"), Object("4356"), Object("-89380")},
       "",
       "<MISSION_NAME>KW_M</MISSION_NAME>" + OutObject("2010") + OutObject("9070") +
           OutObject("1358") + OutObject("6666"),
       4},
      {"deeper TYPE_IDs and children without one are ignored",
       {Mission("M"), "<GROUP><INNER><TYPE_ID>1107</TYPE_ID></INNER></GROUP>", "<NOTE>1292</NOTE>",
        "<TYPE_ID>1292</TYPE_ID>", "<!-- <TYPE_ID>1107</TYPE_ID> -->"},
       "",
       "<MISSION_NAME>KW_M</MISSION_NAME><GROUP><INNER><TYPE_ID>1107</TYPE_ID></INNER></GROUP>"
       "<NOTE>1292</NOTE><TYPE_ID>1292</TYPE_ID><!-- <TYPE_ID>1107</TYPE_ID> -->",
       0},
      {"the first TYPE_ID of an object decides",
       {Mission("M"), "<OBJECT><TYPE_ID>1292</TYPE_ID><TYPE_ID>1107</TYPE_ID></OBJECT>"},
       "",
       "<MISSION_NAME>KW_M</MISSION_NAME><OBJECT><TYPE_ID>2010</TYPE_ID><TYPE_ID>1107</TYPE_ID>"
       "</OBJECT>",
       1},
      {"two CDATA sections elsewhere stay two",
       {Mission("M"), "<NOTE><![CDATA[a]]><![CDATA[b]]>  <![CDATA[c]]></NOTE>"},
       "",
       "<MISSION_NAME>KW_M</MISSION_NAME><NOTE><![CDATA[a]]><![CDATA[b]]><![CDATA[c]]></NOTE>",
       0},
      {"an id in CDATA",
       {Mission("M"), "<OBJECT><TYPE_ID><![CDATA[1292]]></TYPE_ID></OBJECT>"},
       "",
       "<MISSION_NAME>KW_M</MISSION_NAME><OBJECT><TYPE_ID>2010</TYPE_ID></OBJECT>",
       1},
  };
  // A new directory and a new batch for each case keep replacement counts and written files from
  // carrying over into the next one.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("p.npj", ProjectText(c.body));
    TestBatch batch;
    batch.Run({dir.File("p.npj")});
    EXPECT_EQ(batch.state.ReplaceCount(), c.replaced) << c.what;
    if (c.note.empty()) {
      ASSERT_TRUE(dir.Has("KW_p.npj")) << c.what;
      EXPECT_EQ(OutputBody(dir.Read("KW_p.npj")), c.out_body) << c.what;
      EXPECT_TRUE(batch.ui.Of("ShowNote") == std::vector<std::string>{"Done !!"}) << c.what;
    } else {
      // The input must be the sole file left, so a refusal may not leave a partial output behind.
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"p.npj"}) << c.what;
      EXPECT_EQ(batch.ui.Of("ShowNote"),
                std::vector<std::string>{c.note + "\n\n" + dir.File("p.npj")})
          << c.what;
      // The one status here is that of the batch's end; a converted file would have added its own
      // before it.
      EXPECT_EQ(batch.ui.Of("SetStatus"), std::vector<std::string>{"0 replaced"}) << c.what;
    }
  }
}

TEST(ProjectConvert, ElementsHoldingMoreThanTextEndTheBatch) {
  // A mission name or a deciding TYPE_ID must hold a single piece of text. A child element, a
  // comment beside the text or a second CDATA section breaks that, even where the pieces would
  // join to a known id, as "12" and "92" would to 1292. The bodies have two entries at least,
  // because the failure message prints the second.
  const std::vector<std::string> bodies[] = {
      {"\t<MISSION_NAME>a<B/></MISSION_NAME>", Object("1106")},
      {Mission("M"), "<OBJECT><TYPE_ID>1106<!--c--></TYPE_ID></OBJECT>"},
      {Mission("M"), "<OBJECT><TYPE_ID><X>1106</X></TYPE_ID></OBJECT>"},
      // Two CDATA sections are two nodes, also when they touch or only whitespace parts them.
      {"<MISSION_NAME><![CDATA[Oa]]><![CDATA[sis]]></MISSION_NAME>", Object("1106")},
      {Mission("M"), "<OBJECT><TYPE_ID><![CDATA[12]]><![CDATA[92]]></TYPE_ID></OBJECT>"},
      {Mission("M"), "<OBJECT><TYPE_ID><![CDATA[12]]>\r\n  <![CDATA[92]]></TYPE_ID></OBJECT>"},
  };
  for (const auto& body : bodies) {
    TempDir dir;
    dir.Write("a.npj", ProjectText(body));
    dir.Write("b.npj", ProjectText({Mission("B"), Object("1292")}));
    TestBatch batch;
    try {
      // The second file is one that would convert on its own, so its missing output shows that the
      // exception stopped the batch.
      batch.Run({dir.File("a.npj"), dir.File("b.npj")});
      ADD_FAILURE() << body[1] << ": the batch went on";
    } catch (const std::runtime_error& e) {
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the path of the file at fault.
      EXPECT_EQ(std::string(e.what()).rfind(dir.File("a.npj") + ": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.npj", "b.npj"}));
  }
}

// A big map's objects are checked in ranges on several threads: the first object in the text
// that refuses the map or cannot be read decides, as when they are checked one after another.
TEST(ProjectConvert, TheFirstBadObjectOfABigMapDecides) {
  const std::string unreadable = "<OBJECT><TYPE_ID><X>1106</X></TYPE_ID></OBJECT>";
  // Both positions count objects from 0, without the mission line before them. A position of -1
  // matches no object and leaves that kind of fault out.
  const auto body = [&](int unknown_at, int unreadable_at) {
    std::vector<std::string> lines = {Mission("M")};
    for (int k = 0; k < 20000; ++k) {
      lines.push_back(k == unreadable_at ? unreadable : Object(k == unknown_at ? "4242" : "1106"));
    }
    return lines;
  };
  struct Case {
    int unknown_at, unreadable_at;
    bool ends_batch;
  };
  // Whichever fault stands first in the text must win. Unreadable at 6000 and unknown at 15000
  // throws; the other way round the map is refused with a note, although a thread may already have
  // met the unreadable object. The last two cases put a lone fault in the final object, 19999, so
  // the end of the last range is covered.
  for (const Case c : {Case{15000, 6000, true}, Case{6000, 15000, false}, Case{-1, 19999, true},
                       Case{19999, -1, false}}) {
    TempDir dir;
    dir.Write("a.npj", ProjectText(body(c.unknown_at, c.unreadable_at)));
    TestBatch batch;
    bool ended = false;
    try {
      batch.Run({dir.File("a.npj")});
    } catch (const std::runtime_error&) {
      ended = true;
    }
    EXPECT_EQ(ended, c.ends_batch) << c.unknown_at << " " << c.unreadable_at;
    if (!c.ends_batch) {
      EXPECT_EQ(batch.ui.Of("ShowNote"),
                (std::vector<std::string>{"NO TAVU Map !\n\n" + dir.File("a.npj")}));
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.npj"}));
  }
}

// What a conversion comes to, as one text: what it shows, what it replaced, its output and its
// refusal, or what it threw.
std::string Outcome(const std::string& bytes, unsigned threads) {
  // The tables are built anew in each call, so the outcomes compared share no state.
  ReplaceTables tables;
  tables.ParseReplaceTable();
  std::string outcome;
  try {
    // The bytes are copied into the buffer, which leaves the caller's text intact for the next run
    // with another thread count.
    const Conversion value = ConvertProjectBytes("long.npj", ByteBuffer(std::string(bytes)), tables,
                                                 ThreadShare(threads));
    for (const Shown& shown : value.shown) outcome += "shown: " + shown.text + "\n";
    outcome += "replaced: " + std::to_string(value.replaced) + "\n";
    outcome += "refusal: " + value.explanation.refusal + "\n";
    // An output can be present and still have failed, as it may be written on another thread. Its
    // error is fetched by rethrowing it and gets a label different from that of an error thrown by
    // the conversion itself, so the two cannot be mistaken for each other.
    if (value.output && value.output->failure()) {
      try {
        value.output->ThrowIfFailed();
      } catch (const std::exception& e) {
        outcome += std::string("output failed: ") + e.what();
      }
    } else if (value.output) {
      outcome += "output: " + std::string(value.output->bytes());
    }
  } catch (const std::exception& e) {
    outcome += std::string("threw: ") + e.what();
  }
  return outcome;
}

// A long project is repaired, read and written on threads of their own where it may have them:
// converted, refused or failed, wherever its reading stops, it comes to what it comes to on one.
TEST(ProjectConvert, ALongProjectComesToTheSameOnOneThreadAndOnSeveral) {
  std::vector<std::string> body = {Mission("Long")};
  // Every third object has an id to replace, 10000 of the 30000, so replacements occur along the
  // whole length of the text.
  for (int k = 0; k < 30000; ++k) body.push_back(Object(k % 3 == 0 ? "1292" : "1106"));
  // The position counts entries with the mission name as entry 0, so a line inserted at 5 follows
  // the name and four objects. The body is copied, which keeps the cases independent.
  const auto with = [&body](std::size_t at, const std::string& line) {
    std::vector<std::string> lines = body;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    return ProjectText(lines);
  };
  const std::string text = ProjectText(body);
  // Guards the premise that the text is long. An object takes 70 bytes with its breaks, so 30000
  // of them come to 2100000, just above the 2097152 required; shortening the object text would
  // trip this check.
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  const std::string unreadable = "\t<OBJECT><TYPE_ID><X>1106</X></TYPE_ID></OBJECT>";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"converted", text},
      {"packed", PackedFile(ProjectKind::PackedV1, text, "Long")},
      {"an unknown id near the end", with(29990, Object("4242"))},
      {"an id that cannot be read early", with(5, unreadable)},
      {"a parse error early", with(3, "\t</OBJEKT>")},
      {"a parse error near the end", with(29995, "\t</OBJEKT>")},
      {"no closing line", text.substr(0, text.size() - std::string("</NILE_PROJECT>\r\n").size())},
  };
  for (const auto& c : cases) {
    // The outcome on one thread is the reference. The test does not state what it should be, only
    // that eight and three threads reach the same text, errors included.
    const std::string alone = Outcome(c.bytes, 1);
    EXPECT_EQ(Outcome(c.bytes, 8), alone) << c.name;
    EXPECT_EQ(Outcome(c.bytes, 3), alone) << c.name;
  }
}

TEST(ProjectConvert, ParseErrorIsShownAndTheNextFileConverted) {
  TempDir dir;
  dir.Write("bad.npj", ProjectText({Mission("Bad"), "\t<OBJECT>", "\t</OBJEKT>"}));
  dir.Write("foo.npj", ProjectText({Mission("Foo")}, "<?xml version=\"1.0\" encoding=\"foo\"?>"));
  dir.Write("good.npj", ProjectText({Mission("Good"), Object("1292")}));
  TestBatch batch;
  batch.Run({dir.File("bad.npj"), dir.File("foo.npj"), dir.File("good.npj")});
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"KW_good.npj", "bad.npj", "foo.npj", "good.npj"}));
  const std::vector<std::string> notes = batch.ui.Of("ShowNote");
  // Two refusals and the closing note; the converted file has no note of its own.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_NE(notes[0].find("mismatch"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("\nLine: 5\n\t</OBJEKT>"), std::string::npos) << notes[0];
  // libxml2 2.12 and later put a colon after "encoding".
  EXPECT_TRUE(notes[1].find("Unsupported encoding foo\nLine: 1\n") != std::string::npos ||
              notes[1].find("Unsupported encoding: foo\nLine: 1\n") != std::string::npos)
      << notes[1];
  EXPECT_EQ(notes[2], "Done !!");
  // A refused file leaves the status alone.
  EXPECT_EQ(batch.ui.Of("SetStatus"), (std::vector<std::string>{"1 replaced", "1 replaced"}));
}

// A text beyond the parser's bounds is refused like one that does not parse: the note in the
// parse error's form, and the batch goes on. Below them it converts.
TEST(ProjectConvert, TextsBeyondTheParsersBoundsAreRefusedAndTheBatchGoesOn) {
  // Gives count different element names, E0 onwards. With kMaxDocumentNames of them the limit is
  // surely passed, because NAMES, the root and the mission name add further names, while 70000
  // stay below it and convert.
  const auto names = [](std::size_t count) {
    std::string line = "\t<NAMES>";
    for (std::size_t i = 0; i < count; ++i) line += "<E" + std::to_string(i) + "/>";
    return line + "</NAMES>";
  };
  std::string attributes = "\t<OBJECT";
  // The attributes have 70000 different names, as many as the elements in a.npj, yet this file is
  // refused: attributes have a bound of their own.
  for (int i = 0; i < 70000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  attributes += "><TYPE_ID>1106</TYPE_ID></OBJECT>";
  TempDir dir;
  dir.Write("a.npj", ProjectText({Mission("A"), names(70000)}));
  dir.Write("b.npj", ProjectText({Mission("B"), names(kMaxDocumentNames)}));
  dir.Write("c.npj", ProjectText({Mission("C"), attributes}));
  dir.Write("d.npj", ProjectText({Mission("D"), Object("1292")}));
  TestBatch batch;
  batch.Run({dir.File("a.npj"), dir.File("b.npj"), dir.File("c.npj"), dir.File("d.npj")});
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"KW_a.npj", "KW_d.npj", "a.npj", "b.npj", "c.npj", "d.npj"}));
  const std::vector<std::string> notes = batch.ui.Of("ShowNote");
  ASSERT_EQ(notes.size(), 3u);
  // Only the start of a note is compared, and failure messages are cut to 200 characters, because
  // the note quotes from a very long line.
  EXPECT_EQ(notes[0].rfind("The project text is damaged: it holds more than " +
                               std::to_string(kMaxDocumentNames) + " different names",
                           0),
            0u)
      << notes[0].substr(0, 200);
  EXPECT_NE(notes[0].find(".\nLine: 4\n\t<NAMES><E0/><E1/>"), std::string::npos)
      << notes[0].substr(0, 200);
  EXPECT_EQ(notes[1].substr(0, notes[1].find("\n\t<OBJECT a0")),
            "The project text is damaged: its tags hold more attributes than a map may "
            "have.\nLine: 4")
      << notes[1].substr(0, 200);
  EXPECT_EQ(notes[2], "Done !!");
}

TEST(ProjectConvert, AsksOnlyWhileTheBatchHasReplacedNothing) {
  TempDir dir;
  dir.Write("a.npj", ProjectText({Mission("A"), Object("1106")}));
  dir.Write("b.npj", ProjectText({Mission("B"), Object("1292")}));
  dir.Write("c.npj", ProjectText({Mission("C"), Object("1106")}));
  dir.Write("d.npz", PackedFile(ProjectKind::PackedV0, ProjectText({Mission("D")}), ""));
  TestBatch batch;
  // One answer is queued, and it declines. The first file has nothing to replace and the total is
  // 0, so the question comes and the file is not written. The second raises the total to 1, after
  // which c.npj and d.npz are written unasked though they replace nothing themselves.
  batch.ui.answers = {false};
  batch.Run({dir.File("a.npj"), dir.File("b.npj"), dir.File("c.npj"), dir.File("d.npz")});
  EXPECT_EQ(batch.ui.Of("AskOkCancel").size(), 1u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"KW_b.npj", "KW_c.npj", "KW_d.npz", "a.npj",
                                                   "b.npj", "c.npj", "d.npz"}));
  // Four files give four statuses, the declined one included, and the end of the batch adds the
  // fifth.
  EXPECT_EQ(batch.ui.Of("SetStatus"),
            (std::vector<std::string>{"0 replaced", "1 replaced", "1 replaced", "1 replaced",
                                      "1 replaced"}));
}

TEST(ProjectConvert, PackedProjectsKeepTheirHeaderKind) {
  const std::string text = ProjectText({Mission("Oasis"), Object("1292")});
  const std::string expected = std::string(kDecl) +
                               "\r\n<NILE_PROJECT><MISSION_NAME>KW_Oasis</MISSION_NAME>" +
                               OutObject("2010") + "</NILE_PROJECT>\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    ProjectKind kind;
  };
  // The content decides the kind, not the extension: packed.npj stays packed and plain.npz stays
  // plain. The name in the header is treated apart from the one in the text. It is trimmed and
  // prefixed, so "  Oasis " becomes "KW_Oasis", and a header name that already has the prefix gets
  // a second one without the map being refused.
  const Case cases[] = {
      {"v1.npz", PackedFile(ProjectKind::PackedV1, text, "  Oasis "), ProjectKind::PackedV1},
      {"v0.NPZ", PackedFile(ProjectKind::PackedV0, text, ""), ProjectKind::PackedV0},
      {"packed.npj", PackedFile(ProjectKind::PackedV1, text, "KW_Oasis"), ProjectKind::PackedV1},
      {"plain.npz", text, ProjectKind::Plain},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(c.name, c.bytes);
    TestBatch batch;
    batch.Run({dir.File(c.name)});
    ASSERT_TRUE(dir.Has("KW_" + c.name)) << c.name;
    const std::string out = dir.Read("KW_" + c.name);
    const std::size_t header = HeaderSize(c.kind);
    EXPECT_EQ(DetectKind(out).kind, c.kind) << c.name;
    // A plain file has no header, so its bytes are the document itself and the header checks below
    // do not apply.
    if (c.kind == ProjectKind::Plain) {
      EXPECT_EQ(out, expected);
      continue;
    }
    // The header must give the length of the converted text, not of the input, whose size differs.
    EXPECT_EQ(ReadU32Le(out, kUnpackedSizeOffset), expected.size());
    EXPECT_EQ(Inflate(out.substr(header), expected.size()), expected) << c.name;
    // These header bytes are carried over from the input unchanged, as are the 480 from offset 44
    // in the V1 kind.
    EXPECT_EQ(out.substr(8, 4), c.bytes.substr(8, 4));
    if (c.kind == ProjectKind::PackedV1) {
      EXPECT_EQ(out.substr(44, 480), c.bytes.substr(44, 480));
      const std::string field = out.substr(kHeaderNameOffset, kHeaderNameSize);
      // The name ends at the first NUL; were there none, the whole field would be compared.
      EXPECT_EQ(field.substr(0, field.find('\0')), c.name == "v1.npz" ? "KW_Oasis" : "KW_KW_Oasis");
    }
  }
}

TEST(ProjectConvert, DamagedPackedFilesEndTheBatchLeavingNothing) {
  const std::string text = ProjectText({Mission("M"), Object("1292")});
  std::string cut = PackedFile(ProjectKind::PackedV1, text, "M");
  cut.resize(cut.size() - 10);
  std::string bad_stream = PackedFile(ProjectKind::PackedV0, text, "");
  // Flips one bit in the second byte after the header, the check byte of a zlib stream. The first
  // two bytes, read as one number, must be a multiple of 31; this flip changes that number by 64,
  // which is not, so unpacking fails at once.
  bad_stream[kPackedV0HeaderSize + 1] ^= 0x40;
  const std::string files[] = {cut, bad_stream,
                               PackedFile(ProjectKind::PackedV1, text, "").substr(0, 527)};
  for (const std::string& file : files) {
    TempDir dir;
    dir.Write("a.npz", file);
    dir.Write("a.wac", "side");
    dir.Write("b.npj", ProjectText({Mission("B"), Object("1292")}));
    TestBatch batch;
    EXPECT_THROW(
        {
          try {
            batch.Run({dir.File("a.npz"), dir.File("b.npj")});
          } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(dir.File("a.npz")), std::string::npos);
            // The inner handler checks that the message names the damaged file, then throws again
            // so that EXPECT_THROW still sees the exception.
            throw;
          }
        },
        std::runtime_error);
    // The side file a.wac must not have been copied under a new name either, and b.npj must not
    // have been converted.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.npz", "a.wac", "b.npj"}));
    EXPECT_TRUE(batch.ui.Of("SetStatus").empty());
  }
}

TEST(ProjectConvert, LettersAboveAsciiRoundTripInEachEncoding) {
  struct Case {
    std::string decl;
    std::string letters;  // "Señor" as the file's bytes
  };
  const Case cases[] = {
      {"", "Se\xC3\xB1or"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "Se\xC3\xB1or"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Se\xF1or"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Se\xF1or"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The mission name is not at the start of its line, so the screening leaves it alone.
    dir.Write("s.npj", ProjectText({"<INFO>" + c.letters + "</INFO><MISSION_NAME>" + c.letters +
                                        "</MISSION_NAME>",
                                    Object("1292")},
                                   c.decl));
    TestBatch batch;
    batch.Run({dir.File("s.npj")});
    ASSERT_TRUE(dir.Has("KW_s.npj")) << c.decl;
    // The letters are compared as bytes, so the output must be in the encoding of the input and
    // not merely show the same characters.
    EXPECT_EQ(OutputBody(dir.Read("KW_s.npj")), "<INFO>" + c.letters + "</INFO><MISSION_NAME>KW_" +
                                                    c.letters + "</MISSION_NAME>" +
                                                    OutObject("2010"));
  }
  // Without a declaration the text is UTF-8, and a Windows-1252 letter does not parse.
  TempDir dir;
  // In UTF-8 the byte F1 opens a sequence of four, and the "o" after it cannot continue one.
  dir.Write("w.npj", ProjectText({"<INFO>Se\xF1or</INFO>"}, ""));
  TestBatch batch;
  batch.Run({dir.File("w.npj")});
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"w.npj"});
  // The refusal is the sole note; with no file converted there is no closing "Done !!".
  ASSERT_EQ(batch.ui.Of("ShowNote").size(), 1u);
  const std::string note = batch.ui.Of("ShowNote")[0];
  EXPECT_TRUE(note.find("UTF-8") != std::string::npos ||
              note.find("Invalid bytes in character encoding") != std::string::npos)
      << note;
}

TEST(ProjectConvert, RefusesTextThatIsNoProject) {
  TempDir dir;
  // The two blanks before the root tag are enough for a refusal, because the tag has to fill its
  // line. The packed file beside it unpacks to an empty text and meets the same error, and the
  // batch gets through both without an exception.
  dir.Write("x.npj", "<?xml version=\"1.0\"?>\r\n  <NILE_PROJECT>\r\n</NILE_PROJECT>\r\n");
  dir.Write("e.npz", PackedFile(ProjectKind::PackedV0, "", ""));
  TestBatch batch;
  batch.Run({dir.File("x.npj"), dir.File("e.npz")});
  EXPECT_EQ(batch.ui.Of("ShowError"),
            (std::vector<std::string>{"Invalid Project-File  !|  Abort !!",
                                      "Invalid Project-File  !|  Abort !!"}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"e.npz", "x.npj"}));
  EXPECT_EQ(batch.ui.Of("SetStatus"), std::vector<std::string>{"0 replaced"});
}

}  // namespace
}  // namespace velmora
