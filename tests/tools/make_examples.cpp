// Writes the maps of examples/ into a folder, with the project's own map builders:
//   velmora_make_examples FOLDER
// canyon.bms   a mission with nothing to replace: the first map of a batch, it asks the
//              "Nothing changed" question
// desert.npz   a packed project with ids to replace and two side files, desert.wac and
//              desert.til, copied along
// ridge.npj    a project holding an id TAVU does not know: refused with "NO TAVU Map !"
// The same bytes every time; a test holds examples/ against them.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/builders/packed_project.h"
#include "tests/test_support.h"

namespace {

// A project of a few objects; ids are type ids as the maps hold them.
std::string Project(const std::string& name, const std::string& ids) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
      "<NILE_PROJECT>\r\n"
      "\t<MISSION_NAME>" +
      name +
      "</MISSION_NAME>\r\n"
      "\t<DESIGNER_NAME>Velmora examples</DESIGNER_NAME>\r\n"
      "\t<MAP>\r\n"
      "\t\t<AREA>\r\n"
      "\t\t\t<CORNER1>0 0 0</CORNER1>\r\n"
      "\t\t\t<CORNER2>64 64 0</CORNER2>\r\n"
      "\t\t</AREA>\r\n"
      "\t</MAP>\r\n";
  std::size_t from = 0;
  int object = 0;
  while (from < ids.size()) {
    std::size_t end = ids.find(' ', from);
    if (end == std::string::npos) end = ids.size();
    ++object;
    text += "\t<OBJECT>\r\n\t\t<TYPE_ID>" + ids.substr(from, end - from) +
            "</TYPE_ID>\r\n\t\t<POS>" + std::to_string(8 * object) + " " +
            std::to_string(4 * object) + " 0</POS>\r\n\t</OBJECT>\r\n";
    from = end + 1;
  }
  return text + "</NILE_PROJECT>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velmora_make_examples FOLDER\n", stderr);
    return 2;
  }
  try {
    using velmora::testing::WriteFileBytes;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder / "canyon.bms",
                   velmora::testing::MakeMission("Canyon", {1106, 1032, 1037}));
    WriteFileBytes(folder / "desert.npz",
                   velmora::testing::PackedProject(velmora::ProjectKind::PackedV1,
                                                   Project("Desert Storm", "1292 1106 1292 2010"),
                                                   "Desert Storm"));
    WriteFileBytes(folder / "desert.wac", "side file: waypoints of desert.npz\n");
    WriteFileBytes(folder / "desert.til", "side file: tiles of desert.npz\n");
    WriteFileBytes(folder / "ridge.npj", Project("Ridge", "1106 4242"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_make_examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
