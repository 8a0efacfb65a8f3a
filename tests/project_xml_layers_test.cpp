// The shipped document layer against the reference one (libxml2's own tree): on every text both
// refuse alike, with the same message, or read, edit and write the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "batch/memory_store.h"
#include "project/container.h"
#include "project/normalize.h"
#include "tests/reference/compare_layers.h"
#include "tests/reference/normalize_lines.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using reference::CompareLayers;
using testing::ReadFileBytes;

// Widens each byte to a UTF-16 code unit, low byte first, behind the byte order mark FF FE: "<R"
// becomes FF FE 3C 00 52 00. The zero high byte is right for ASCII input; UTF-8 sequences passed
// in would come out as separate characters, one for each of their bytes.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    // The zero is appended as a char. As a string literal it would count as empty and add nothing.
    out += '\0';
  }
  return out;
}

TEST(ProjectXmlLayers, AgreeOnEveryFixture) {
  // Two steps up from the data directory, since the corpus walked below lies beside tests, not
  // under it.
  const std::filesystem::path root =
      std::filesystem::path(VELMORA_TEST_DATA).parent_path().parent_path();
  // Counts the files that reach the second comparison, not the files visited.
  int compared = 0;
  for (const std::filesystem::path& dir : {root / "tests" / "data", root / "fuzz" / "corpus"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = ReadFileBytes(entry.path());
      std::string text = bytes;
      // A plain file is compared as it stands, even when it is no XML at all, because a refusal
      // must match too. Any other kind is unpacked first, as the layers take the text and not its
      // container.
      const DetectedKind detected = DetectKind(bytes);
      if (detected.kind != ProjectKind::Plain) {
        try {
          text = Unpack(bytes, detected.kind, "p.npz");
        } catch (const std::exception&) {
          // A container that does not unpack yields no text to compare, so it is passed over
          // without failing the test.
          continue;
        }
      }
      // An empty result means agreement; otherwise the returned string shows up in the failure.
      // EXPECT lets the walk go on, so one run reports every file that differs.
      EXPECT_EQ(CompareLayers(text), "") << entry.path();
      AgreeingUi ui;
      // Where this returns true, text is compared again, so a file can pass as found and still
      // fail in its repaired form. Each file gets an AgreeingUi of its own, which keeps one file's
      // answers out of the next.
      if (NormalizeProjectText(text, ui)) {
        EXPECT_EQ(CompareLayers(text), "") << entry.path() << " repaired";
        ++compared;
      }
    }
  }
  // Without this floor the test would pass on directories that are empty or hold nothing that can
  // be repaired. At least six files have to get through.
  EXPECT_GT(compared, 5);
}

TEST(ProjectXmlLayers, AgreeWhereLibxml2KeepsOrDropsWhitespaceAndOnMarkupCorners) {
  // Shared by the cases that need declarations: e is plain text, t expands to an element, s names
  // an external entity, and A has a default for d. So in <A/><A d="own"/> the first A leaves d to
  // the default "dv" while the second sets it. The notation n is declared twice on purpose.
  const std::string dtd =
      "<!DOCTYPE R [<!ELEMENT R (#PCDATA|A|B)*><!ELEMENT A ANY><!ATTLIST A d CDATA \"dv\">"
      "<!ENTITY e \"v\"><!ENTITY t \"<TYPE_ID>1</TYPE_ID>\"><!ENTITY s SYSTEM \"x.ent\">"
      "<!--in the subset--><?pi in the subset?><!NOTATION n SYSTEM \"n\"><!NOTATION m PUBLIC \"m\">"
      "<!NOTATION o PUBLIC \"o\" \"p\"><!NOTATION n SYSTEM \"again\">]>\r\n";
  // Well-formed and broken texts stand side by side: an unclosed root, a second root, a repeated
  // attribute and the empty text are there for their refusals. A new case needs no expected
  // output, since the reference layer supplies it.
  const std::string cases[] = {
      "<R>\r\n  <A>  </A>\r\n  <B> x </B>  <!-- c -->\r\n  loose\r\n  <C><D/> \t<E> "
      "</E></C>\r\n</R>",
      "<R>\r\n  \r\n  x\r\n  \r\n<A/>\r\n\r\n  y  \r\n</R>",
      dtd +
          "<R>\r\n  <A>\r\n\t</A>\r\n  <B xml:space=\"preserve\">  <C> </C>  <?pi x?>\t"
          "<![CDATA[ ]]> \r\n</B> &e; \r\n</R>",
      dtd + "<R><A>&t;</A>&t;<O>&e;<TYPE_ID>&e;</TYPE_ID></O><B a=\"&e;&amp;&#38;&lt;\"/></R>",
      dtd + "<R><A/><A d=\"own\"/>&s;<O><TYPE_ID>1&s;</TYPE_ID></O></R>",
      "<R><A><![CDATA[a]]>  <![CDATA[b]]></A><B xml:space='preserve'><![CDATA[a]]>  "
      "<![CDATA[b]]>x<![CDATA[]]>]]&gt;<![CDATA[c]]]]><![CDATA[>d]]></B></R>",
      // (A namespace holding a double quote is written as libxml2 2.9 writes it: see
      // ProjectXml.WritesQuotesAsLibxml2Does; later releases write it otherwise.)
      "<R xmlns=\"urn:d\" xmlns:p='u' xmlns:q=\"it's\"><p:A p:a=\"1\" b='2' xmlns:z=\"\"/>"
      "<z:B/><O><p:TYPE_ID>1</p:TYPE_ID></O><A xmlns=\"\" c=\"\t\n&#9;&#10;&#13;\"/></R>",
      "<?xml version=\"1.0\" standalone=\"yes\"?><?first?><!--c--><R><?pi?><?pi ?><!----></R>"
      "<!--after--><?after x?>",
      "<?xml version='1.1' encoding='iso-8859-1'?><R><M>Se\xF1or</M><A a='\xFC'>\xE9</A></R>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><MISSION_NAME>Se\xF1or</MISSION_NAME>"
      "<O><TYPE_ID>1</TYPE_ID></O></R>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><MISSION_NAME>\x80\x9F</MISSION_NAME>"
      "<A b=\"\x80\">&#x20AC;&#x1F600;</A><!--\x80--><![CDATA[\x80]]></R>",
      // Texts decoded before libxml2 reads them: every node kind holding the code page's
      // characters, names of them, declarations, and texts that do not read to their end.
      "<?xml version = '1.0' encoding = 'Cp1252' standalone='no' ?>\r\n<!DOCTYPE R [<!ENTITY e "
      "\"\x80\xE9\"><!ATTLIST A d CDATA \"\x9F\"><!--\xE9--><?pi \xE9?>]><R><A>&e;</A><A b='&e;'/>"
      "<\xC4 \xFC=\"\x8A\">\xE9\r\n  \xA0</\xC4><?\xE9 \x80?><![CDATA[\x80 \xE9]]></R>",
      "<?xml version=\"1.0\" encoding=\"ms-ansi\"?><R><A>\x80</A>\r\n  <B>\x9D</B></R>",
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><R>\r\n<A>\x85\x80\x9F\xE9</A>\r\n"
      "<B c=\"\xFF\">\r\n</C></R>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><A>\xE9</A><B>x\0y</B></R>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><A>\xE9</A></R><\xE9/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><A>&#xE9;&#x20AC;\xE9</A></R>",
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><R><A b=\"&#xE9;\">&#xE9;</A><!--&#xE9;-->"
      "</R>",
      Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><MISSION_NAME>x</MISSION_NAME>"
              "<O><TYPE_ID>2010</TYPE_ID></O></R>"),
      Utf16Le("<R><A>no declaration</A></R>"),
      "<?xml version=\"1.0\" encoding=\"UTF-7\"?><!DOCTYPE R [<!ENTITY e \"+AOk-\">]><R><A>+ACY-e;"
      "+ACY-amp;+AOk-</A><B c=\"+ACY-e;\"/></R>",
      "<R><MISSION_NAME><X/></MISSION_NAME><O><TYPE_ID>1<X/></TYPE_ID></O></R>",
      "<R><O><TYPE_ID><![CDATA[7]]></TYPE_ID></O><MISSION_NAME/></R>",
      "<R><A>&undeclared;</A></R>",
      "<!DOCTYPE R SYSTEM \"x.dtd\"><R><A>&undeclared;</A><B c=\"&undeclared;\"/></R>",
      "<!DOCTYPE R PUBLIC \"-//p\" 'x\".dtd'><R/>",
      "<R><p:A/><B q:c=\"1\"/></R>",
      "<R>\xEF\xBB\xBF<A/></R>",
      "\xEF\xBB\xBF<R/>",
      "<R><A>x</A></R><R/>",
      "<R><A a=\"1\" a=\"2\"/></R>",
      "<R>",
      "",
  };
  for (const std::string& text : cases) EXPECT_EQ(CompareLayers(text), "") << text;
}

// Documents put together at random from pieces where the layers could part: whitespace of every
// kind next to every kind of node, entity references, CDATA, xml:space, namespaces.
TEST(ProjectXmlLayers, AgreeOnSeededRandomDocuments) {
  // Opening and closing tags are drawn independently, so many documents do not balance: "<A>",
  // "x", "</A>" in that order parse, while "<A>" alone leaves a mismatch at </R>. Both outcomes
  // are wanted.
  const std::string pieces[] = {" ",
                                "\r\n",
                                "\t",
                                "\r\n  ",
                                "x",
                                "&amp;",
                                "&#32;",
                                "&e;",
                                "&t;",
                                "<![CDATA[ ]]>",
                                "<![CDATA[c]]>",
                                "<!--c-->",
                                "<?pi d?>",
                                "<A>",
                                "</A>",
                                "<B/>",
                                "<A xml:space=\"preserve\">",
                                "<A xml:space=\"default\">",
                                "<p:A xmlns:p=\"u\">",
                                "</p:A>",
                                "<TYPE_ID>",
                                "</TYPE_ID>",
                                "<A a=\"&e;\">",
                                "\xC3\xA9",
                                "<MISSION_NAME>",
                                "</MISSION_NAME>"};
  // With the empty entry, &e; and &t; are undeclared. The others make e a blank, a letter or
  // nothing; in the last, t expands to &e; and so to nothing through two levels.
  const std::string dtds[] = {
      "", "<!DOCTYPE R [<!ENTITY e \" \"><!ENTITY t \"<A> </A>\">]>",
      "<!DOCTYPE R [<!ELEMENT R (A|B)*><!ELEMENT A ANY><!ENTITY e \"e\"><!ENTITY t \"t\">]>",
      "<!DOCTYPE R [<!ELEMENT A (#PCDATA)><!ENTITY e \"\"><!ENTITY t \"&e;\">]>"};
  // The fixed seed makes a build draw the same documents on every run, so a failure can be
  // repeated. Both loops share this generator: adding a piece or changing a count alters all the
  // documents drawn after it.
  std::mt19937 rng(20261222);
  for (int n = 0; n < 3000; ++n) {
    std::string text = dtds[rng() % std::size(dtds)] + "<R>";
    // The remainder runs from 0 to 23, so a root holds 1 to 24 pieces and is never drawn empty.
    const int count = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) text += pieces[rng() % std::size(pieces)];
    text += "</R>";
    EXPECT_EQ(CompareLayers(text), "") << text;
  }
  // The same in the maps' own encodings, which are decoded before libxml2 reads them, with
  // bytes of two and three UTF-8 bytes and one Windows-1252 leaves unassigned.
  const std::string declarations[] = {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"};
  // The declaration decides what these mean: 0x80 is the euro sign in Windows-1252 but the control
  // character U+0080 in ISO-8859-1, and 0x9D is a character only in the latter. 0xA0 is a no-break
  // space, which XML does not count as whitespace.
  const std::string bytes[] = {"\xE9", "\x80", "\xA0", "\x9D"};
  for (int n = 0; n < 1000; ++n) {
    std::string text =
        declarations[rng() % std::size(declarations)] + dtds[rng() % std::size(dtds)] + "<R>";
    const int count = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) {
      // About one draw in four is a raw byte. Pieces are joined whole, so these bytes land in
      // content and never inside a tag or name; the fixed cases above cover those places. The
      // UTF-8 piece C3 A9 reads as two characters here.
      text += rng() % 4 == 0 ? bytes[rng() % std::size(bytes)] : pieces[rng() % std::size(pieces)];
    }
    text += "</R>";
    EXPECT_EQ(CompareLayers(text), "") << text;
  }
}

}  // namespace
}  // namespace velmora
