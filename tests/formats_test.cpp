// The format table is the one place that knows the map formats: the driver's dispatch, the
// look-ahead's estimate, the dialog's filter and the installed MIME file, made from it, all agree
// with it (tests/desktop/mime_test.sh holds the installed file against shared-mime-info itself).
#include "batch/formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/test_support.h"

namespace velmora {
namespace {

std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A magic value as shared-mime-info's file writes it: XML-escaped, other bytes as \xHH.
std::string MimeValue(const std::string& value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The text of the mime-type element of type in the MIME file; empty when it has none.
std::string MimeTypeBlock(const std::string& file, const std::string& type) {
  const std::size_t begin = file.find("<mime-type type=\"" + type + "\"");
  if (begin == std::string::npos) return {};
  const std::size_t end = file.find("</mime-type>", begin);
  return file.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(Formats, TheInstalledMimeFileDescribesEveryFormat) {
  const std::string file = SharedMimeInfo();
  ASSERT_FALSE(file.empty());
  std::set<std::string> types;
  for (const MapFormat& format : MapFormats()) {
    types.insert(format.mime_type);
    const std::string block = MimeTypeBlock(file, format.mime_type);
    ASSERT_FALSE(block.empty()) << format.mime_type;
    for (const std::string& extension : format.extensions) {
      for (const std::string& spelling : {extension, Capitals(extension)}) {
        EXPECT_NE(block.find("<glob pattern=\"*" + spelling + "\"/>"), std::string::npos)
            << format.mime_type << " " << spelling;
      }
    }
    for (const Magic& magic : format.magic) {
      const std::string offset =
          magic.last_offset == 0 ? "0" : "0:" + std::to_string(magic.last_offset);
      EXPECT_NE(block.find("<match type=\"string\" offset=\"" + offset + "\" value=\"" +
                           MimeValue(magic.value) + "\"/>"),
                std::string::npos)
          << format.mime_type << " " << MimeValue(magic.value);
    }
  }
  // No type in the file that the batch would not convert.
  for (std::size_t at = file.find("<mime-type type=\""); at != std::string::npos;
       at = file.find("<mime-type type=\"", at + 1)) {
    const std::size_t begin = at + 17;
    EXPECT_EQ(types.count(file.substr(begin, file.find('"', begin) - begin)), 1u)
        << file.substr(begin, file.find('"', begin) - begin);
  }
}

TEST(Formats, DispatchFilterAndHelpComeFromTheTable) {
  for (const MapFormat& format : MapFormats()) {
    for (const std::string& extension : format.extensions) {
      EXPECT_EQ(FormatForExtension(extension), &format);
      EXPECT_EQ(FindConverter(extension), format.convert);
    }
  }
  EXPECT_EQ(FindConverter(".txt"), nullptr);
  EXPECT_EQ(FindConverter(".NPJ"), nullptr);  // the driver lower-cases first
  const DialogFilterEntry filter = DialogFilter();
  EXPECT_EQ(filter.name, "npj-, npz-, bms files");
  EXPECT_EQ(filter.patterns, (std::vector<std::string>{"*.npj", "*.npz", "*.bms"}));
  EXPECT_EQ(MapExtensionList(), ".npj, .npz, .bms");
}

TEST(Formats, TheMemoryEstimateFollowsWhatTheFileHolds) {
  const std::string mission = testing::MakeMission("M", {1106, 1106});
  EXPECT_EQ(ConversionMemory(mission), 2 * mission.size());
  // A packed project declares its text's size; a plain one is its text. Whatever the extension.
  std::string packed = "1ZPN";
  packed += std::string("\x00\x10\x00\x00", 4);  // 4096 bytes of text
  packed += std::string(24, 'z');
  EXPECT_EQ(ConversionMemory(packed), packed.size() + 12 * 4096);
  EXPECT_EQ(ConversionMemory("0ZPN" + packed.substr(4)), packed.size() + 12 * 4096);
  const std::string plain = "<NILE_PROJECT></NILE_PROJECT>";
  EXPECT_EQ(ConversionMemory(plain), 13 * plain.size());
  // A declared size beyond what a packed project may hold counts as that limit.
  EXPECT_EQ(ConversionMemory(std::string("1ZPN\xff\xff\xff\xff", 8) + std::string(8, 'z')),
            16 + 12 * (uint64_t{256} << 20));
}

}  // namespace
}  // namespace velmora
