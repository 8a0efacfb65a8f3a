/*
 * Checks how a project file is recognised, unpacked and packed again, and how damaged input is
 * reported. The helpers build packed input from a header with recognisable filler bytes and a zlib
 * stream. The tests then follow the order a caller uses: DetectKind gives the kind and the leading
 * bytes, Unpack inflates the payload to the size the header declares, and Pack takes those leading
 * bytes back to write a new header before a fresh stream. Results are compared with zlib's own
 * output or byte by byte at fixed header offsets.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "project/container.h"
#include "tests/builders/packed_project.h"
#include "tests/test_support.h"
#include "tests/zlib_check.h"

namespace velmora {
namespace {

using testing::InflateWhole;
using testing::ZlibStream;

// Every header byte set, so bytes that must be carried over show.
char Carried(std::size_t offset) {
  // Values run from 0xA0 to 0xD1, so none is zero, and neighbouring offsets differ: offset 8 gives
  // 0xA8, offset 9 gives 0xA9. A field that was cleared or copied from the next offset therefore
  // shows.
  return static_cast<char>(0xA0 + offset % 50);
}

// Builds the header alone, so a test can declare a size that doesn't match the payload it appends.
std::string Header(ProjectKind kind, const std::string& name, uint32_t declared) {
  return testing::PackedHeader(kind, declared, name, Carried);
}

// A packed file as it comes from disk: header, then the whole stream (its Adler-32 last).
std::string PackedFile(ProjectKind kind, const std::string& text) {
  return testing::PackedProject(kind, text, "Oasis", Carried);
}

// Each line is 33 bytes, since the numbers 1000 to 2999 all have four digits, which makes 66000
// bytes in all.
std::string SomeText() {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "<OBJECT><TYPE_ID>" + std::to_string(1000 + i) + "</TYPE_ID>\r\n";
  return text;
}

// The magic is read in little-endian order and bytes after it don't matter, while three bytes are
// too few and count as Plain. The leading bytes come back for every kind, Plain included.
TEST(ProjectContainer, DetectsTheKindFromTheFirstFourBytes) {
  struct Case {
    std::string bytes;
    ProjectKind kind;
  };
  const Case cases[] = {
      {"<NILE_PROJECT>\r\n", ProjectKind::Plain},
      {std::string("\x31\x5A\x50\x4E", 4), ProjectKind::PackedV1},
      {std::string("\x30\x5A\x50\x4E rest", 9), ProjectKind::PackedV0},
      {std::string("\x32\x5A\x50\x4E", 4), ProjectKind::Plain},
      {std::string("\x4E\x50\x5A\x31", 4), ProjectKind::Plain},  // big-endian order is not it
      {std::string("\x31\x5A\x50", 3), ProjectKind::Plain},
      {"", ProjectKind::Plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectKind(c.bytes).kind, c.kind) << c.bytes;
    EXPECT_EQ(DetectKind(c.bytes).header, c.bytes);
  }
  // Input longer than the V1 header is cut to that size in the returned header.
  const std::string big(2000, 'x');
  EXPECT_EQ(DetectKind(big).header, big.substr(0, kPackedV1HeaderSize));
}

TEST(ProjectContainer, PacksWithZlibDefaultsAndUnpacksBothKinds) {
  const std::string text = SomeText();
  for (ProjectKind kind : {ProjectKind::PackedV1, ProjectKind::PackedV0}) {
    const std::string input = PackedFile(kind, text);
    const DetectedKind detected = DetectKind(input);
    ASSERT_EQ(detected.kind, kind);
    ASSERT_EQ(Unpack(input, kind, "in.npz"), text);

    // Packing gets the header of the input, because the four carried bytes can come from nowhere
    // else.
    const std::string packed = Pack(text, kind, detected.header);
    const std::size_t header = HeaderSize(kind);
    // The stream is zlib's own at the default settings, complete, with nothing after it.
    EXPECT_EQ(packed.substr(header), ZlibStream(text));
    EXPECT_EQ(InflateWhole(packed.substr(header), text.size()), text);
    EXPECT_EQ(ReadU32Le(packed, kUnpackedSizeOffset), text.size());
    EXPECT_EQ(packed.substr(kCarriedFieldOffset, 4), input.substr(kCarriedFieldOffset, 4));
    EXPECT_EQ(Unpack(packed, kind, "out.npz"), text);

    // The last four bytes (the check value) are not read back.
    std::string changed = packed;
    // XOR with a nonzero value changes each of the four bytes for certain.
    for (std::size_t i = changed.size() - 4; i < changed.size(); ++i) changed[i] ^= 0x5A;
    EXPECT_EQ(Unpack(changed, kind, "out.npz"), text);
  }
}

// The name ends at the first NUL, loses spaces and control characters at both ends, and gets KW_
// in front even if it already starts so. Bytes such as 0xA0 stay. The result is cut to 31
// characters: of the 32 in the long name, 28 remain after the prefix.
TEST(ProjectContainer, V1HeaderKeepsItsBytesAndPrefixesTheTrimmedName) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"  Desert Storm  ", "KW_Desert Storm"},
      {"KW_Oasis", "KW_KW_Oasis"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "KW_ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
      {"", "KW_"},
      {std::string("Dune\0junk", 9), "KW_Dune"},
      {"\tTab\x01", "KW_Tab"},
      {"\xE4lt\xA0", "KW_\xE4lt\xA0"},
  };
  for (const Case& c : cases) {
    const std::string header = Header(ProjectKind::PackedV1, c.name, 1);
    const std::string packed = Pack("abc", ProjectKind::PackedV1, header);
    // The rest of the field must be zero, so no filler or tail of the old name, such as the junk
    // after Dune's NUL, may survive.
    std::string expected_field(kHeaderNameSize, '\0');
    expected_field.replace(0, c.expected.size(), c.expected);
    EXPECT_EQ(packed.substr(kHeaderNameOffset, kHeaderNameSize), expected_field) << c.name;
    EXPECT_EQ(packed.substr(0, 4), header.substr(0, 4));
    EXPECT_EQ(ReadU32Le(packed, kUnpackedSizeOffset), 3u);
    EXPECT_EQ(packed.substr(kCarriedFieldOffset, 4), header.substr(kCarriedFieldOffset, 4));
    EXPECT_EQ(packed.substr(44, 480), header.substr(44, 480));
  }
}

TEST(ProjectContainer, V0HeaderIsMagicSizeAndTheInputsBytes8To11) {
  // The detected header of a V0 file can run on into its payload, so the text here checks that
  // Pack takes only the V0 part and starts the stream right after it.
  std::string input = Header(ProjectKind::PackedV0, "", 99) + "whatever follows";
  const std::string packed = Pack("hello", ProjectKind::PackedV0, DetectKind(input).header);
  EXPECT_EQ(ReadU32Le(packed, 0), kPackedV0Magic);
  EXPECT_EQ(ReadU32Le(packed, kUnpackedSizeOffset), 5u);
  EXPECT_EQ(packed.substr(8, 4), input.substr(8, 4));
  EXPECT_EQ(packed.substr(kPackedV0HeaderSize), ZlibStream("hello"));
}

// The declared size decides where inflating stops, not the end of the stream. With 100 declared,
// the remaining 65900 bytes are dropped without an error, and 0 gives an empty text.
TEST(ProjectContainer, UnpackYieldsExactlyTheDeclaredSize) {
  const std::string text = SomeText();
  for (ProjectKind kind : {ProjectKind::PackedV1, ProjectKind::PackedV0}) {
    std::string file = PackedFile(kind, text);
    WriteU32Le(file, kUnpackedSizeOffset, 100);
    EXPECT_EQ(Unpack(file, kind, "p"), text.substr(0, 100));
    WriteU32Le(file, kUnpackedSizeOffset, 0);
    EXPECT_EQ(Unpack(file, kind, "p"), "");
  }
}

TEST(ProjectContainer, ShortOrDamagedFilesFailNamingTheFile) {
  const std::string text = SomeText();
  const std::string stream = ZlibStream(text);
  const std::size_t h1 = kPackedV1HeaderSize;
  struct Case {
    const char* what;
    ProjectKind kind;
    std::string file;
    std::string message;  // the start of the message after the path
  };
  auto with_size = [](std::string file, uint32_t size) {
    WriteU32Le(file, kUnpackedSizeOffset, size);
    return file;
  };
  // Changes one bit of the Adler-32, which is the last thing in the stream.
  auto flip_check = [](std::string file) {
    file.back() = static_cast<char>(file.back() ^ 0x01);
    return file;
  };
  // Long enough that 1032 times its length exceeds the declared 268435457 bytes, so the 256 MiB
  // limit is what rejects it and not the limit on what a payload can hold.
  std::string junk(1100000, '\x77');
  // The last four bytes of a file are left out of the payload, so "1234" alone is an empty one.
  // Appending "tail" moves the real check value into the payload, where zlib reads it once the
  // text runs out: a right one gives the short count, 66000 of 66010, a wrong one the data check
  // error. For the payload limit, 10 bytes are set against 1032 * 10 + 65 = 10385 declared.
  const Case cases[] = {
      {"V1 shorter than its header and four bytes", ProjectKind::PackedV1,
       PackedFile(ProjectKind::PackedV1, text).substr(0, h1 + 3), "Stream read error"},
      {"V0 shorter than its header and four bytes", ProjectKind::PackedV0,
       Header(ProjectKind::PackedV0, "", 5) + "abc", "Stream read error"},
      {"empty payload", ProjectKind::PackedV0, Header(ProjectKind::PackedV0, "", 10) + "1234",
       " is damaged: expected 10 bytes, got 0"},
      {"payload cut short", ProjectKind::PackedV1,
       Header(ProjectKind::PackedV1, "", static_cast<uint32_t>(text.size())) +
           stream.substr(0, stream.size() / 2),
       " is damaged: expected " + std::to_string(text.size()) + " bytes, got "},
      {"stream ends first", ProjectKind::PackedV1,
       with_size(PackedFile(ProjectKind::PackedV1, text) + "tail",
                 static_cast<uint32_t>(text.size() + 10)),
       " is damaged: expected " + std::to_string(text.size() + 10) + " bytes, got " +
           std::to_string(text.size())},
      {"stream ends first with a wrong check value", ProjectKind::PackedV1,
       with_size(flip_check(PackedFile(ProjectKind::PackedV1, text)) + "tail",
                 static_cast<uint32_t>(text.size() + 10)),
       " is damaged: incorrect data check"},
      {"wrong zlib header", ProjectKind::PackedV0,
       Header(ProjectKind::PackedV0, "", 5) + "not zlib at all", " is damaged: incorrect header"},
      {"invalid deflate data", ProjectKind::PackedV0,
       Header(ProjectKind::PackedV0, "", 50) + std::string("\x78\x9C\xFF\xFF\xFF\xFF", 6) + "1234",
       " is damaged: invalid"},
      {"more than the payload can hold", ProjectKind::PackedV0,
       Header(ProjectKind::PackedV0, "", 1032 * 10 + 65) + std::string(10, 'z') + "1234",
       " is damaged: expected 10385 bytes, more than 10 bytes"},
      {"more than 256 MiB", ProjectKind::PackedV0,
       Header(ProjectKind::PackedV0, "", (1u << 28) + 1) + junk,
       " is damaged: expected 268435457 bytes, more than the 256 MiB"},
  };
  for (const Case& c : cases) {
    try {
      Unpack(c.file, c.kind, "/maps/x.npz");
      // Reached only if Unpack returned. It records the failure and lets the remaining cases run.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("/maps/x.npz"), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
  }
}

}  // namespace
}  // namespace velmora
