// Windows-1252 as libxml2 sees it: the same on every build, whatever iconv would have said.
#include "project/xml_cp1252.h"

#include <gtest/gtest.h>

#include "core/cp1252.h"
#include "project/xml_document.h"
#include "project/xml_libxml.h"

namespace velmora {
namespace {

const unsigned char kUnassigned[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool IsUnassigned(int byte) {
  for (unsigned char u : kUnassigned) {
    if (u == byte) return true;
  }
  return false;
}

struct Chunk {
  int result = 0;
  int used = 0;
  std::string out;
};

Chunk Decode(const std::string& in, int room = 64) {
  std::string out(static_cast<std::size_t>(room), '\0');
  int outlen = room, inlen = static_cast<int>(in.size());
  Chunk c;
  c.result = Cp1252ToUtf8Chunk(reinterpret_cast<unsigned char*>(&out[0]), &outlen,
                               reinterpret_cast<const unsigned char*>(in.data()), &inlen);
  c.used = inlen;
  c.out = out.substr(0, static_cast<std::size_t>(outlen));
  return c;
}

Chunk Encode(const std::string& in, int room = 64) {
  std::string out(static_cast<std::size_t>(room), '\0');
  int outlen = room, inlen = static_cast<int>(in.size());
  Chunk c;
  c.result = Utf8ToCp1252Chunk(reinterpret_cast<unsigned char*>(&out[0]), &outlen,
                               reinterpret_cast<const unsigned char*>(in.data()), &inlen);
  c.used = inlen;
  c.out = out.substr(0, static_cast<std::size_t>(outlen));
  return c;
}

TEST(XmlCp1252, EveryByteDecodesAndEncodesBackOrIsAnError) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string in = "a" + std::string(1, static_cast<char>(byte)) + "b";
    const Chunk decoded = Decode(in);
    if (IsUnassigned(byte)) {
      // Stops at the byte, with what comes before it converted.
      EXPECT_EQ(decoded.result, -2);
      EXPECT_EQ(decoded.used, 1);
      EXPECT_EQ(decoded.out, "a");
      // Nor is there a way back from the C1 control of the same value.
      const Chunk encoded = Encode(Cp1252ToUtf8(in));
      EXPECT_EQ(encoded.result, -2);
      EXPECT_EQ(encoded.out, "a");
      continue;
    }
    EXPECT_EQ(decoded.used, 3);
    EXPECT_EQ(decoded.out, Cp1252ToUtf8(in));
    const Chunk encoded = Encode(decoded.out);
    EXPECT_EQ(encoded.used, static_cast<int>(decoded.out.size()));
    EXPECT_EQ(encoded.out, in);
  }
}

TEST(XmlCp1252, ChunksStopCleanlyAtTheirEdges) {
  // "€" needs three bytes: with room for two only "a" is made, and the byte is left.
  Chunk c = Decode("a\x80", 3);
  EXPECT_EQ(c.result, -3);
  EXPECT_EQ(c.used, 1);
  EXPECT_EQ(c.out, "a");
  c = Decode("abc", 2);
  EXPECT_EQ(c.result, -3);
  EXPECT_EQ(c.used, 2);
  // A character cut off at the end of the input waits for the rest.
  c = Encode("a\xE2\x82");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.used, 1);
  // A character the code page lacks, and bytes that are no UTF-8, are errors where they stand.
  for (const std::string& bad : {std::string("a\xC4\x80"), std::string("a\xFF"),
                                 std::string("a\xE0\x81\x81"), std::string("a\xC3x")}) {
    c = Encode(bad);
    EXPECT_EQ(c.result, -2) << bad;
    EXPECT_EQ(c.used, 1) << bad;
    EXPECT_EQ(c.out, "a") << bad;
  }
}

TEST(XmlCp1252, DocumentsInTheCodePageUnderEachOfItsNames) {
  std::string all;
  for (int byte = 0x20; byte < 256; ++byte) {
    if (!IsUnassigned(byte) && byte != '<' && byte != '&' && byte != 0x7F) {
      all += static_cast<char>(byte);
    }
  }
  for (const char* name : {"windows-1252", "WINDOWS-1252", "cp1252", "MS-ANSI"}) {
    SCOPED_TRACE(name);
    const std::string declaration =
        std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>";
    XmlDocument doc = XmlDocument::Parse(declaration + "<R><M>" + all + "</M><K>&#256;</K></R>");
    EXPECT_EQ(doc.RootChildElement("M").Text(), all);
    // Every letter of the code page is written as its byte; only the character the code page
    // lacks becomes a reference.
    const std::string out = doc.Serialize();
    EXPECT_NE(out.find("<K>&#256;</K>"), std::string::npos) << out;
    EXPECT_EQ(out.find("&#"), out.find("&#256;")) << out;
    EXPECT_EQ(XmlDocument::Parse(out).RootChildElement("M").Text(), all);
  }
  for (unsigned char byte : kUnassigned) {
    EXPECT_THROW(XmlDocument::Parse("<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><M>" +
                                    std::string(1, static_cast<char>(byte)) + "</M></R>"),
                 XmlParseError)
        << int(byte);
  }
}

}  // namespace
}  // namespace velmora
