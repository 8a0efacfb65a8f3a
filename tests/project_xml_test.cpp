#include <gtest/gtest.h>
#include <libxml/xmlversion.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "core/byte_buffer.h"
#include "project/xml_document.h"
#include "tests/reference/compare_layers.h"
#include "tests/reference/tree_document.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;

std::vector<std::string> MessageLines(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = message.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(message.substr(start, nl - start));
  }
  lines.push_back(message.substr(start));
  return lines;
}

// Whether a reason holds one of the texts libxml2 gives for it, which differ between releases:
// texts holds them split by '|'.
bool HoldsOneOf(const std::string& reason, const std::string& texts) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = texts.find('|', start);
    if (reason.find(texts.substr(start, bar - start)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

std::string ParseErrorOf(const std::string& text, uint32_t max_items = kMaxDocumentItems) {
  try {
    XmlDocument::Parse(text, max_items);
  } catch (const XmlParseError& e) {
    return e.what();
  }
  ADD_FAILURE() << "parsed: " << text;
  return {};
}

TEST(ProjectXml, ParseErrorsGiveReasonLineAndSourceOnThreeLines) {
  struct Case {
    std::string text;
    std::string reason_parts;  // as libxml2 2.9 or a later one says it, split by '|'
    std::string line;
    std::string source;
  };
  const std::string long_line = "<A>" + std::string(60, 'y') + "</B>";
  std::string accents;  // fifty times e acute in UTF-8
  for (int i = 0; i < 50; ++i) accents += "\xC3\xA9";
  const Case cases[] = {
      {"<R>\r\n<A>x</B>\r\n</R>\r\n", "Opening and ending tag mismatch", "Line: 2", "<A>x</B>"},
      {"<R>\r\n\r\n" + long_line + "\r\n</R>", "mismatch", "Line: 3", long_line.substr(0, 40)},
      {"<R><A>Se\xF1or</A></R>", "not proper UTF-8|Invalid bytes in character encoding", "Line: 1",
       "<R><A>Se\xF1or</A></R>"},
      {"<?xml version=\"1.0\" encoding=\"foo\"?>\r\n<R/>",
       "Unsupported encoding foo|Unsupported encoding: foo", "Line: 1",
       "<?xml version=\"1.0\" encoding=\"foo\"?>"},
      {"", "Document is empty", "Line: 1", ""},
      {"<R>\r\n", "Premature end of data", "Line: 2", ""},
      // The line is given in the program's code page, decoded as the parser read the text, and
      // cut after 40 characters, not bytes.
      {"<R>\r\n<A>\xC3\x85ngstr\xC3\xB6m \xE2\x82\xAC \xE2\x98\xBA</B>\r\n</R>", "mismatch",
       "Line: 2", "<A>\xC5ngstr\xF6m \x80 ?</B>"},
      {"<R>\r\n<A>" + accents + "</B>\r\n</R>", "mismatch", "Line: 2",
       "<A>" + std::string(37, '\xE9')},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n<R>\r\n<A>\xA4 \xE9</B>\r\n</R>",
       "mismatch", "Line: 3", "<A>\x80 \xE9</B>"},
      // Only the start of a long line is decoded: a fault beyond it does not matter, nor does a
      // cut inside a character there.
      {"<R>\r\n<A>" + accents + "\xFF</B>\r\n</R>",
       "not proper UTF-8|Invalid bytes in character encoding", "Line: 2",
       "<A>" + std::string(37, '\xE9')},
      // In an encoding that does not keep ASCII as it is, the line is shown as its bytes: here
      // the declaration the parser stopped in, which is still ASCII.
      {"<?xml version=\"1.0\" encoding=\"IBM037\"?>\r\n<R/>", "", "Line: 1",
       "<?xml version=\"1.0\" encoding=\"IBM037\"?>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n<R>\r\n<A>" + std::string(300, '\xA4') +
           "</B>\r\n</R>",
       "mismatch", "Line: 3", "<A>" + std::string(37, '\x80')},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = MessageLines(ParseErrorOf(c.text));
    ASSERT_EQ(lines.size(), 3u) << c.text;
    EXPECT_TRUE(HoldsOneOf(lines[0], c.reason_parts)) << lines[0];
    EXPECT_EQ(lines[1], c.line) << c.text;
    EXPECT_EQ(lines[2], c.source) << c.text;
  }
}

TEST(ProjectXml, ADocumentHoldsAtMostItsBudgetOfNodesAndAttributes) {
  // The root, its attribute and namespace declaration, A, the text, B, the comment: seven; the
  // dropped whitespace costs nothing.
  // Beyond it the text is refused like one that does not parse, at the line the parser was in.
  const std::string text = "<R a=\"1\" xmlns:p=\"u\">\r\n  <A> </A>x<B/>\r\n  <!-- -->\r\n</R>";
  EXPECT_NO_THROW(XmlDocument::Parse(text, 7));
  EXPECT_EQ(MessageLines(ParseErrorOf(text, 6)),
            (std::vector<std::string>{"The project text is damaged: it holds more than 6 "
                                      "elements, texts and attributes, more than a map may have.",
                                      "Line: 3", "  <!-- -->"}));
}

TEST(ProjectXml, TagsHoldAtMostTheirShareOfAttributes) {
  const auto tag = [](std::size_t count) {
    std::string text = "<R";
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    return text + ">";
  };
  const auto tags = [&tag](std::size_t number, std::size_t count) {
    const std::string one = tag(count);
    std::string text;
    for (std::size_t i = 0; i < number; ++i) text += one;
    return text;
  };
  const std::string equals(70000, '=');
  struct Case {
    const char* what;
    std::string text;
    bool damaged;
  };
  const Case cases[] = {
      {"one tag with as many as may be", tag(65536), false},
      {"one tag with one more", tag(65537), true},
      {"namespace declarations count too", "<R xmlns:p=\"u\"" + tag(65536).substr(2), true},
      {"42 tags of 10000", tags(42, 10000), false},
      {"43 tags of 10000", tags(43, 10000), true},
      {"'=' in values, comments, CDATA and processing instructions does not count",
       "<R a='" + equals + "' b=\"" + equals + "\"><!--" + equals + "--><![CDATA[" + equals +
           "]]><?pi " + equals + "?>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      CheckTagSizes(c.text);
      EXPECT_FALSE(c.damaged);
    } catch (const XmlParseError& e) {
      EXPECT_TRUE(c.damaged) << e.what();
      EXPECT_EQ(MessageLines(e.what())[0],
                "The project text is damaged: its tags hold more attributes than a map may have.");
    }
  }
  // The parser never sees such a text; it is refused at the line of the tag that goes beyond.
  EXPECT_EQ(MessageLines(ParseErrorOf("<Q>\r\n<P/>\n\r" + tag(65537) + "</R>")),
            (std::vector<std::string>{
                "The project text is damaged: its tags hold more attributes than a map may have.",
                "Line: 4", tag(65537).substr(0, 40)}));
  EXPECT_NO_THROW(XmlDocument::Parse("<R>" + equals + "</R>"));
}

TEST(ProjectXml, ADocumentHoldsAtMostItsNumberOfDifferentNames) {
  std::string text = "<R>";
  for (std::size_t i = 1; i < kMaxDocumentNames; ++i) text += "<E" + std::to_string(i) + "/>";
  EXPECT_NO_THROW(XmlDocument::Parse(text + "<E1/></R>"));
  const std::vector<std::string> lines = MessageLines(ParseErrorOf(text + "\r\n<F/></R>"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "The project text is damaged: it holds more than " +
                          std::to_string(kMaxDocumentNames) +
                          " different names, more than a map may have.");
  EXPECT_EQ(lines[1], "Line: 2");
  EXPECT_EQ(lines[2], "<F/></R>");
}

TEST(ProjectXml, RootChildrenInOrderWithoutWhitespaceText) {
  XmlDocument doc = XmlDocument::Parse(
      "<R>\r\n  <A>  </A>\r\n  <B> x </B>  <!-- c -->\r\n  loose\r\n  <C><D/> \t<E> "
      "</E></C>\r\n</R>");
  const std::vector<XmlNode> children = doc.RootChildNodes();
  ASSERT_EQ(children.size(), 5u);  // A, B, the comment, the text "loose", C
  EXPECT_FALSE(children[0].HasChildNodes());
  EXPECT_EQ(children[0].Text(), "");
  EXPECT_EQ(children[1].Text(), " x ");
  EXPECT_FALSE(children[2].HasChildNodes());
  EXPECT_TRUE(children[4].FindChild("D"));
  EXPECT_EQ(children[4].FindChild("E").Text(), "");
  EXPECT_EQ(doc.Serialize(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<R><A/><B> x </B><!-- c -->\n  loose\n  <C><D/><E/></C></R>\n");
}

TEST(ProjectXml, BigDocumentsInBigBlocksReadAsFromTheHeap) {
  // Past a few MiB a document's nodes and texts are carved from big blocks, each document's
  // again.
  std::string text = "<R>";
  for (int i = 0; i < 150000; ++i) {
    text += "<O" + std::to_string(i % 7) + " a=\"" + std::to_string(i) + "\"><T>" +
            std::string(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26)) +
            "</T></O" + std::to_string(i % 7) + ">";
  }
  text += "<L>" + std::string(std::size_t{5} << 20, 'z') + "</L></R>";
  const std::string expected = XmlDocument::Parse(text).Serialize();
  ASSERT_NE(expected.find(" a=\"149999\"><T>"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    XmlDocument doc = XmlDocument::Parse(text);
    EXPECT_EQ(doc.Serialize(), expected) << round;
    EXPECT_EQ(doc.RootChildNodes().size(), 150001u);
    EXPECT_EQ(doc.RootChildNodes()[149999].FindChild("T").Text(),
              std::string(39, 'a' + 149999 % 26));
  }
}

TEST(ProjectXml, BlankTextGoesButWhereAReferenceOrXmlSpaceKeepsIt) {
  // Blank text goes wherever the parser itself would keep it (declared mixed content, next to
  // CDATA, before a processing instruction, around an entity reference, at the root's end); a
  // character reference is markup its author wrote, and xml:space="preserve" (inherited, up to
  // xml:space="default") keeps an element's blanks. In each declared encoding the same.
  const struct {
    const char* element;
    const char* written;
  } cases[] = {
      {"<A>\r\n\t</A>", "<A/>"},
      {"<A> <?pi x?>\t<![CDATA[ ]]> \r\n</A> &e; ", "<A><?pi x?><![CDATA[ ]]></A>&e;"},
      {"<C>&#32;</C>", "<C> </C>"},
      {"<C>&#x9;&#10;</C>", "<C>\t\n</C>"},
      {"<C> &#0032; </C>", "<C>   </C>"},
      {"<C>&#13;</C>", "<C>&#13;</C>"},
      {"<C>&#32;<b/> </C>", "<C> <b/></C>"},
      {"<C a=\"&#32;\"> </C>", "<C a=\" \"/>"},
      {"<C xml:space=\"preserve\"> <b/> </C>", "<C xml:space=\"preserve\"> <b/> </C>"},
      {"<C xml:space=\"preserve\"><D>\r\n</D></C>", "<C xml:space=\"preserve\"><D>\n</D></C>"},
      {"<C xml:space=\"preserve\"><D xml:space=\"default\"> </D> </C>",
       "<C xml:space=\"preserve\"><D xml:space=\"default\"/> </C>"},
      {"<C xml:space=\"preserve\"/> <D> </D>", "<C xml:space=\"preserve\"/><D/>"},
      {"<C xml:space=\"other\"> </C>", "<C xml:space=\"other\"/>"},
  };
  for (const char* declaration : {"", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n",
                                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(declaration) + c.element);
      const std::string text =
          std::string(declaration) +
          "<!DOCTYPE R [<!ELEMENT R (#PCDATA|A|C)*><!ENTITY e \"v\">]>\r\n<R>\r\n  " + c.element +
          "\r\n</R>";
      const std::string out = XmlDocument::Parse(text).Serialize();
      EXPECT_NE(out.find(std::string("<R>") + c.written + "</R>"), std::string::npos) << out;
      EXPECT_EQ(reference::CompareLayers(text), "");
    }
  }
}

TEST(ProjectXml, ATextKeepsItsBlanksWhereverThePieceBoundariesFall) {
  // A text that holds anything but blanks stands as written, however the parser cuts it in pieces
  // (at line ends, before markup, around references) and whatever the DTD says; a text of
  // blanks alone goes.
  const struct {
    const char* element;
    const char* written;
  } cases[] = {
      {"<C>\r\n\t\r\n\tx</C>", "<C>\n\t\n\tx</C>"},
      {"<C> \r\n\tx</C>", "<C> \n\tx</C>"},
      {"<C>x\r\n\t</C>", "<C>x\n\t</C>"},
      {"<C>x\r\n\t<b/></C>", "<C>x\n\t<b/></C>"},
      {"<C><b/>\r\n\tx\r\n\t<b/></C>", "<C><b/>\n\tx\n\t<b/></C>"},
      {"<C>x\r\n\t<![CDATA[ ]]>\r\n\t</C>", "<C>x\n\t<![CDATA[ ]]></C>"},
      {"<C> &amp; </C>", "<C> &amp; </C>"},
      {"<D>\r\n  x\r\n</D>", "<D>\n  x\n</D>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const std::string text =
        "<!DOCTYPE R [<!ELEMENT D (b)*>]>\r\n<R>\r\n  " + std::string(c.element) + "\r\n</R>";
    const std::string out = XmlDocument::Parse(text).Serialize();
    EXPECT_NE(out.find(std::string("<R>") + c.written + "</R>"), std::string::npos) << out;
  }
}

TEST(ProjectXml, AByteTheEncodingLacksIsAParseErrorWhereItStands) {
  // libxml2 decodes ahead of where it parses: it used to stop at such a byte with the reason of
  // a text cut short, on a line before it, or not at all after the root.
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R>\r\n<A>x</A>\r\n</R>\r\n\x81", 5},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R>\r\n" + std::string(5000, 'x') +
           "\r\n<A>a\x9D</A>\r\n</R>\r\n",
       4},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\r\n<R>\r\n<A b='\xE9'/>\r\n</R>\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      XmlDocument::Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const XmlParseError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(std::string(e.what()).find("no character in"), std::string::npos) << e.what();
    }
  }
  // A fault of the text's own before such a byte is its first.
  try {
    XmlDocument::Parse(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R>\r\n<A b=1/>\x81</R>");
    ADD_FAILURE() << "parsed";
  } catch (const XmlParseError& e) {
    EXPECT_EQ(std::string(e.what()).find("no character in"), std::string::npos) << e.what();
  }
}

TEST(ProjectXml, FindsChildElementsByTheirFullName) {
  XmlDocument doc = XmlDocument::Parse(
      "<R xmlns:p=\"urn:p\"><O><!--TYPE_ID--><?TYPE_ID 1?>text<p:TYPE_ID>1</p:TYPE_ID>"
      "<TYPE_ID>2</TYPE_ID><TYPE_ID>3</TYPE_ID></O></R>");
  const XmlNode object = doc.RootChildNodes().at(0);
  EXPECT_EQ(object.FindChild("TYPE_ID").Text(), "2");
  EXPECT_EQ(object.FindChild("p:TYPE_ID").Text(), "1");
  EXPECT_FALSE(object.FindChild("type_id"));
  EXPECT_FALSE(object.FindChild("text"));
}

TEST(ProjectXml, TextNeedsNothingOrOneTextNode) {
  XmlDocument doc = XmlDocument::Parse(
      "<R><Empty/><Plain>a</Plain><Cdata><![CDATA[<b>]]></Cdata><Child><X/></Child>"
      "<Mixed>a<X/></Mixed><Comment><!--c--></Comment><Two>a<![CDATA[b]]></Two></R>");
  const std::vector<XmlNode> c = doc.RootChildNodes();
  EXPECT_EQ(c[0].Text(), "");
  EXPECT_EQ(c[1].Text(), "a");
  EXPECT_EQ(c[2].Text(), "<b>");
  for (std::size_t i = 3; i < c.size(); ++i) {
    EXPECT_THROW(c[i].Text(), XmlContentError) << i;
    XmlNode node = c[i];
    EXPECT_THROW(node.SetText("v"), XmlContentError) << i;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    XmlNode node = c[i];
    node.SetText("v<&>");
    EXPECT_EQ(node.Text(), "v<&>");
  }
  const std::string out = doc.Serialize();
  EXPECT_NE(out.find("<R><Empty>v&lt;&amp;&gt;</Empty><Plain>v&lt;&amp;&gt;</Plain>"
                     "<Cdata>v&lt;&amp;&gt;</Cdata><Child><X/></Child>"),
            std::string::npos)
      << out;
}

TEST(ProjectXml, LooksUpOrCreatesARootChildElement) {
  XmlDocument doc = XmlDocument::Parse("<R><A><M>deep</M></A><!--x--></R>");
  XmlNode created = doc.RootChildElement("M");
  EXPECT_EQ(created.Text(), "");
  created.SetText("KW_");
  EXPECT_EQ(doc.RootChildElement("M").Text(), "KW_");
  EXPECT_EQ(doc.RootChildNodes().size(), 3u);
  EXPECT_NE(doc.Serialize().find("<R><A><M>deep</M></A><!--x--><M>KW_</M></R>"), std::string::npos);
}

TEST(ProjectXml, TextsCrossInWindows1252AndComeOutInTheDeclaredEncoding) {
  struct Case {
    std::string declaration;
    std::string letters;  // "Señor €" as the document's bytes
    std::string out_declaration;
  };
  const Case cases[] = {
      {"", "Se\xC3\xB1or \xE2\x82\xAC", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?xml version=\"1.0\"?>", "Se\xC3\xB1or \xE2\x82\xAC",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Se\xF1or \x80",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Se\xF1or &#8364;",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
      // Other names of Latin-1, known on every build (not only where libxml2 has iconv).
      {"<?xml version=\"1.0\" encoding=\"latin1\"?>", "Se\xF1or &#8364;",
       "<?xml version=\"1.0\" encoding=\"latin1\"?>"},
      {"<?xml version=\"1.0\" encoding=\"ISO_8859-1\"?>", "Se\xF1or &#8364;",
       "<?xml version=\"1.0\" encoding=\"ISO_8859-1\"?>"},
      {"<?xml version=\"1.0\" encoding=\"l1\"?>", "Se\xF1or &#8364;",
       "<?xml version=\"1.0\" encoding=\"l1\"?>"},
  };
  for (const Case& c : cases) {
    XmlDocument doc = XmlDocument::Parse(c.declaration + "\r\n<R><M>" + c.letters + "</M><K>" +
                                         c.letters + "</K></R>");
    XmlNode m = doc.RootChildElement("M");
    EXPECT_EQ(m.Text(), "Se\xF1or \x80") << c.declaration;
    m.SetText("KW_" + m.Text());
    EXPECT_EQ(doc.Serialize(),
              c.out_declaration + "\n<R><M>KW_" + c.letters + "</M><K>" + c.letters + "</K></R>\n");
  }
}

// A big Latin-1 document is written in pieces, some with characters Latin-1 lacks (written as
// references) and some without: every piece comes out, in its place.
TEST(ProjectXml, ABigLatin1DocumentKeepsItsOrderAroundReferences) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  std::string body, expected_body;
  for (int i = 0; i < 40000; ++i) {
    // Now and then a character beyond Latin-1, at the start of a piece, inside one, at its end.
    const bool beyond = i % 9000 == 0 || i == 39999;
    const std::string n = std::to_string(i);
    body += "<M>Gr\xFC\xDF " + n + (beyond ? " &#8364;&#x100;" : "") + "</M>";
    expected_body += "<M>Gr\xFC\xDF " + n + (beyond ? " &#8364;&#256;" : "") + "</M>";
  }
  const XmlDocument doc = XmlDocument::Parse(declaration + "<R>" + body + "</R>");
  EXPECT_EQ(doc.Serialize(), declaration + "\n<R>" + expected_body + "</R>\n");
}

// A text in ISO-8859-1 reads alike under each of the encoding's names, in the memory of a buffer
// given up or not, a text of ten million bytes that the parser must hold at once included.
TEST(ProjectXml, ADocumentReadsAlikeUnderEveryNameOfItsEncoding) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"";
  const std::string big(9999999, 't');
  std::string many_small;
  for (int i = 0; i < 100; ++i) many_small += "\r\n\t<U>\xE9</U>";
  std::string tiny;  // whose document takes more memory than its text
  for (int i = 0; i < 400000; ++i) tiny += i % 1000 == 0 ? "<a>\xE9</a>" : "<a/>";
  const std::string bodies[] = {
      "<R>\r\n\t<T>" + big + "</T>\r\n</R>\r\n",
      "<R>\r\n\t<T a='\xE9'>" + big + "</T>\r\n" + std::string(600, ' ') + "<U>\xE9</U></R>",
      "<R>\r\n\t<T a='\xE9" + big + "'/>" + many_small + "</R>",
      "<R>" + tiny + "</R>",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    const std::string text = head + "ISO-8859-1\"?>" + body;
    const std::string read = XmlDocument::Parse(text).Serialize();
    EXPECT_NE(read.find("</R>"), std::string::npos) << read.substr(0, 200);
    // In the memory of a buffer given up (one the text came in), which the document then takes
    // over and fills.
    ByteBuffer spare = ByteBuffer::Uninitialized(text.size() + text.size() / 8);
    std::memcpy(spare.data(), text.data(), text.size());
    EXPECT_TRUE(XmlDocument::Parse(text, kMaxDocumentItems, std::move(spare)).Serialize() == read);
    std::string as_latin1 = XmlDocument::Parse(head + "latin1\"?>" + body).Serialize();
    const std::size_t name = as_latin1.find("latin1");
    ASSERT_NE(name, std::string::npos);
    as_latin1.replace(name, 6, "ISO-8859-1");
    EXPECT_TRUE(as_latin1 == read) << as_latin1.substr(0, 200);
  }
}

// A buffer given up (the one a text came in) holds the document, whether the text is decoded
// ahead into it first or read as it stands; the document is the same as without it.
TEST(ProjectXml, ADocumentInTheMemoryOfABufferGivenUpIsTheSame) {
  std::string body = "<R>";
  for (int i = 0; i < 300000; ++i) body += i % 500 == 0 ? "<a b='\xC3\xA9'>\xC3\xA9</a>" : "<a/>";
  body += "</R>";
  for (const char* declaration : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "",
                                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
    const std::string text = declaration + body;
    ByteBuffer spare = ByteBuffer::Uninitialized(2 * text.size());
    std::memcpy(spare.data(), text.data(), text.size());
    EXPECT_TRUE(XmlDocument::Parse(text, kMaxDocumentItems, std::move(spare)).Serialize() ==
                XmlDocument::Parse(text).Serialize())
        << declaration;
  }
}

// A root with many children is written in parts on several threads: the bytes are libxml2's own,
// in order, whatever the children hold and however deep they go.
TEST(ProjectXml, ARootWithManyChildrenComesOutAsLibxml2WritesIt) {
  const std::string children[] = {
      "<OBJECT><TYPE_ID>2010</TYPE_ID><NAME>M\xFChle &amp; Co &lt;1&gt;</NAME></OBJECT>",
      "<A b=\"x&#38;y\" c='q\"'/>",
      "<!-- a comment -->",
      "<?pi data?>",
      "<C><![CDATA[<raw> ]]]]><![CDATA[>]]></C>",
      "<D>&#8364;&#x100;</D>",
      "<E><F><G><H>deep</H></G></F>text</E>",
      "<T>line one\r\nline two</T>",
      "\r\n\t",
      "loose text",
  };
  for (const char* declaration : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}) {
    std::string text = std::string(declaration) + "\r\n<NILE_PROJECT>";
    for (int i = 0; i < 50000; ++i) text += children[(i * 7 + i / 10) % std::size(children)];
    text += "</NILE_PROJECT>\r\n";
    if (std::string_view(declaration).find("UTF-8") != std::string_view::npos) {
      std::string utf8;
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
          utf8 += c;
        } else {
          utf8 += static_cast<char>(0xC0 | byte >> 6);
          utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
      }
      text = utf8;
    }
    const std::string ours = XmlDocument::Parse(text).Serialize();
    const std::string libxml2s = reference::TreeDocument::Parse(text).Serialize();
    EXPECT_EQ(ours.size(), libxml2s.size()) << declaration;
    EXPECT_TRUE(ours == libxml2s) << declaration;
  }
}

// Values of the declaration, namespaces and attributes come out quoted as libxml2 2.9 writes them,
// whatever libxml2 reads the text.
TEST(ProjectXml, WritesQuotesAsLibxml2Does) {
  const XmlDocument doc = XmlDocument::Parse(
      "<R xmlns:p='u\"q' xmlns:q=\"it's\" xmlns:b='&quot;&apos;'><p:A a='x\"y' b=\"it's\"/></R>");
  EXPECT_EQ(
      doc.Serialize(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<R xmlns:p='u\"q' xmlns:q=\"it's\" xmlns:b=\"&quot;'\"><p:A a=\"x&quot;y\" b=\"it's\"/>"
      "</R>\n");
}

// libxml2 keeps the notations of a DOCTYPE in a hash table, whose order differs from one document
// to the next: they are written in the order they were declared, so the same text always gives
// the same bytes.
TEST(ProjectXml, NotationsAreWrittenInTheOrderDeclared) {
  std::string declared, expected;
  for (int i = 0; i < 12; ++i) {
    const std::string n = "n" + std::to_string((i * 7) % 12);
    declared += i % 3 == 0   ? "<!NOTATION " + n + " SYSTEM \"s" + n + "\">"
                : i % 3 == 1 ? "<!NOTATION " + n + " PUBLIC \"p" + n + "\">"
                             : "<!NOTATION " + n + " PUBLIC \"p" + n + "\" 's\"" + n + "'>";
    expected += i % 3 == 0   ? "<!NOTATION " + n + " SYSTEM \"s" + n + "\" >\n"
                : i % 3 == 1 ? "<!NOTATION " + n + " PUBLIC \"p" + n + "\" >\n"
                             : "<!NOTATION " + n + " PUBLIC \"p" + n + "\" 's\"" + n + "' >\n";
  }
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const struct {
    std::string text, written;
  } cases[] = {
      {"<!DOCTYPE R [" + declared + "<!NOTATION n0 SYSTEM \"again\">]><R/>",
       head + "<!DOCTYPE R [\n" + expected + "]>\n<R/>\n"},
      {"<!DOCTYPE R SYSTEM \"r.dtd\" [" + declared + "<!ENTITY e \"v\"><!--c-->]><R/>",
       head + "<!DOCTYPE R SYSTEM \"r.dtd\" [\n" + expected +
           "<!ENTITY e \"v\">\n<!--c-->]>\n<R/>\n"},
      {"<!DOCTYPE R [<!NOTATION one SYSTEM \"s\">]><R/>",
       head + "<!DOCTYPE R [\n<!NOTATION one SYSTEM \"s\" >\n]>\n<R/>\n"},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 8; ++round) {
      EXPECT_EQ(XmlDocument::Parse(c.text).Serialize(), c.written) << round;
    }
  }
}

TEST(ProjectXml, WideEncodingsAreWrittenAsUtf8) {
  std::string utf16le = "\xFF\xFE";
  for (char ch : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><M>Se\xF1or</M></R>")) {
    utf16le += ch;
    utf16le += '\0';
  }
  XmlDocument doc = XmlDocument::Parse(utf16le);
  EXPECT_EQ(doc.RootChildElement("M").Text(), "Se\xF1or");
  EXPECT_EQ(doc.Serialize(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R><M>Se\xC3\xB1or</M></R>\n");
}

TEST(ProjectXml, ANarrowEncodingNamedLikeAWideOneKeepsItsEncoding) {
  // An 8-bit name that begins like a wide one keeps its encoding on the way out.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UNICODE-1-1-UTF-7\"?>";
  std::optional<XmlDocument> doc;
  try {
    doc = XmlDocument::Parse(declaration + "\r\n<R><M>x+AOk-y</M></R>");
  } catch (const XmlParseError& e) {
    GTEST_SKIP() << "no UTF-7 on this build: " << e.what();
  }
  EXPECT_EQ(doc->RootChildElement("M").Text(), "x\xE9y");
  EXPECT_EQ(doc->Serialize().find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(doc->Serialize().find("+AOk-"), std::string::npos);
}

TEST(ProjectXml, DocumentsOnManyThreadsAtOnceComeOutAsOnOne) {
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><M>x</M></R>")) {
    utf16 += ch;
    utf16 += '\0';
  }
  const std::vector<std::string> texts = {
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><M>Se\xF1or \x80</M><A b='\x80'/></R>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><M>&#8364;</M></R>",
      "<!DOCTYPE R [<!ENTITY e \"v\">]><R>\r\n <M>a</M> &e; <![CDATA[c]]></R>",
      "<R><M>a</M><A>oops</B></R>", utf16};
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(reference::ShippedLayerLog(text));
  std::vector<std::thread> threads;
  std::atomic<int> differences{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t i = static_cast<std::size_t>(round) % texts.size();
        if (reference::ShippedLayerLog(texts[i]) != expected[i]) ++differences;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differences.load(), 0);
}

TEST(ProjectXml, NeverLoadsAnythingFromOutside) {
  TempDir dir;
  // Read at all, this would add an attribute or fail on its broken declaration.
  dir.Write("evil.dtd", "<!ATTLIST M injected CDATA \"yes\">\n<!ELEMENT broken\n");
  // Written with '/' on Windows too: with '\\' the name is no URI and would not even be tried.
  const std::string dtd = (dir.path() / "evil.dtd").generic_string();
  const std::string texts[] = {
      "<!DOCTYPE R SYSTEM \"" + dtd + "\"><R><M>a</M></R>",
      "<!DOCTYPE R [<!ENTITY % e SYSTEM \"" + dtd + "\"> %e;]><R><M>a</M></R>",
      "<!DOCTYPE R [<!ENTITY e SYSTEM \"" + dtd + "\">]><R><M>a</M></R>",
      "<!DOCTYPE R SYSTEM \"http://127.0.0.1:9/x.dtd\"><R><M>a</M></R>",
  };
  for (const std::string& text : texts) {
    XmlDocument doc = XmlDocument::Parse(text);
    EXPECT_EQ(doc.RootChildElement("M").Text(), "a");
    EXPECT_EQ(doc.Serialize().find("injected"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velmora
