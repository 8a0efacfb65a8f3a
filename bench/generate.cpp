// Writes a large, deterministic map for the benchmarks, or a whole campaign of them.
//   velmora_bench_generate bms|npj|npz COUNT OUTPUT [SEED]
//   velmora_bench_generate campaign FOLDER [SEED]
//   velmora_bench_generate tiny COUNT FOLDER [SEED]
// bms: a mission with COUNT object records. npj: a project with COUNT objects; npz: the same
// project packed behind a V1 header. Ids come from the built-in tables, about a fifth of them
// replaceable; the same COUNT and SEED always give the same bytes. tiny: COUNT maps of a few KiB
// in one folder (see MakeTinyFolder).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/disk_store.h"
#include "core/bytes.h"
#include "core/tables.h"
#include "core/text.h"
#include "mission/mission.h"
#include "tests/builders/packed_project.h"

namespace velmora {
namespace {

// The engine is fixed by the standard; the draws below use it directly, so every library gives
// the same sequence.
class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  uint64_t Below(uint64_t n) { return engine_() % n; }
  uint64_t Bits() { return engine_(); }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// Source ids split into those the replace table lists and the rest.
struct IdPool {
  std::vector<int32_t> replaceable;
  std::vector<int32_t> kept;
};

IdPool MakeIdPool() {
  ReplaceTables tables;
  tables.ParseReplaceTable();
  IdPool pool;
  for (const std::string& line : SourceTypeIds()) {
    const int32_t id = ToIntOr(line, 0);
    if (Decimal(id) != line) continue;
    (tables.FindReplacement(line) ? pool.replaceable : pool.kept).push_back(id);
  }
  return pool;
}

int32_t DrawId(Draw& draw, const IdPool& pool) {
  return draw.Below(5) == 0 ? draw.Pick(pool.replaceable) : draw.Pick(pool.kept);
}

void FillRandom(Draw& draw, std::string& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; i += 8) {
    uint64_t bits = draw.Bits();
    for (std::size_t k = i; k < to && k < i + 8; ++k, bits >>= 8) b[k] = static_cast<char>(bits);
  }
}

std::string MakeMission(uint64_t count, Draw& draw, const IdPool& pool) {
  constexpr uint16_t kSkipE = 96;
  constexpr uint16_t kSkipF = 40;
  const std::size_t records_at = kMissionHeaderSize + kSkipE + kSkipF;
  std::string b(records_at + kRecordSize * count, '\0');
  FillRandom(draw, b, 0, b.size());
  WriteU32Le(b, 0, kMissionMagic);
  const std::string name = "Operation Nile Delta";
  b.replace(kMissionNameOffset, kMissionNameSize, std::string(kMissionNameSize, '\0'));
  b.replace(kMissionNameOffset, name.size(), name);
  // The records spread over the four counts, as a real mission's kinds of objects do.
  const uint64_t a = count / 2;
  const uint64_t bb = count / 4;
  const uint64_t c = count / 8;
  const uint64_t d = count - a - bb - c;
  const uint64_t counts[] = {a, bb, c, d};
  for (std::size_t k = 0; k < 4; ++k) {
    WriteU32Le(b, kRecordCountOffset + 4 * k, static_cast<uint32_t>(counts[k]));
  }
  WriteU16Le(b, kSkipEOffset, kSkipE);
  WriteU16Le(b, kSkipFOffset, kSkipF);
  for (uint64_t i = 0; i < count; ++i) {
    WriteU32Le(b, records_at + kRecordSize * i, static_cast<uint32_t>(DrawId(draw, pool)));
  }
  return b;
}

// Names as modders type them: some with umlauts, an ampersand or an accent.
const std::vector<std::string> kObjectNames = {
    "Panzer",      "Wachturm",  "Br\374cke", "Kaserne",    "Haus &amp; Hof", "Oase",  "Pyramide",
    "Caf\351",     "Stra\337e", "Tor",       "Fl\366\337", "Nilpferd",       "Depot", "Bunker",
    "Funkstation", "M\374hle",  "Palme",     "Zelt",       "Lager"};

// Event texts; a few hold characters the converter screens out of VALUE lines.
const std::vector<std::string> kValues = {
    "Welcome to the Nile",   "Hold the bridge",   "Reinforcements arrive",
    "Gr\374\337e aus Kairo", "Score|Bonus",       "Find the {key}",
    "Wave 3 incoming",       "Destroy the depot", "Protect the convoy"};

std::string MakeProjectText(uint64_t count, Draw& draw, const IdPool& pool) {
  std::string t;
  t.reserve(static_cast<std::size_t>(count) * 330 + 4096);
  const auto line = [&t](const std::string& s) {
    t += s;
    t += "\r\n";
  };
  const auto num = [&draw](uint64_t n) { return std::to_string(draw.Below(n)); };
  line("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  line("<NILE_PROJECT>");
  line("\t<MISSION_NAME>W\374stensturm am Nil</MISSION_NAME>");
  line("\t<DESIGNER_NAME>J\366rg M\374ller &amp; S\366hne</DESIGNER_NAME>");
  line("\t<VERSION>3</VERSION>");
  line("\t<MAP_WIDTH>1024</MAP_WIDTH>");
  line("\t<MAP_HEIGHT>1024</MAP_HEIGHT>");
  line("\t<DESCRIPTION>Die Br\374cke \374ber den Nil muss gehalten werden.</DESCRIPTION>");
  // Every draw has its own statement: the order in which the operands of + are evaluated is
  // unspecified, and the bytes must not depend on the compiler.
  for (uint64_t i = 0; i < count; ++i) {
    const std::string type_id = Decimal(DrawId(draw, pool));
    std::string name = draw.Pick(kObjectNames);
    name += " " + num(100);
    const std::string player = num(8);
    std::string position = num(1024);
    position += " " + num(1024);
    position += " " + num(64);
    std::string corner1 = num(1024);
    corner1 += " " + num(1024);
    std::string corner2 = num(1024);
    corner2 += " " + num(1024);
    const std::string rotation = num(360);
    const std::string health = num(101);
    line("\t<OBJECT>");
    line("\t\t<TYPE_ID>" + type_id + "</TYPE_ID>");
    line("\t\t<OBJECT_ID>" + std::to_string(i + 1) + "</OBJECT_ID>");
    line("\t\t<NAME>" + name + "</NAME>");
    line("\t\t<PLAYER>" + player + "</PLAYER>");
    line("\t\t<POSITION>" + position + "</POSITION>");
    line("\t\t<CORNER1>" + corner1 + " 0</CORNER1>");
    line("\t\t<CORNER2>" + corner2 + " 0</CORNER2>");
    line("\t\t<ROTATION>" + rotation + "</ROTATION>");
    line("\t\t<HEALTH>" + health + "</HEALTH>");
    line("\t</OBJECT>");
  }
  line("\t<EVENTS>");
  for (uint64_t i = 0; i < count / 10 + 1; ++i) {
    const std::string condition = num(12);
    const std::string kind = num(20);
    const std::string value = draw.Pick(kValues);
    line("\t\t<EVENT>");
    line("\t\t\t<NAME>Trigger " + std::to_string(i + 1) + "</NAME>");
    line("\t\t\t<CONDITION>" + condition + "</CONDITION>");
    line("\t\t\t<ACTION>");
    line("\t\t\t\t<KIND>" + kind + "</KIND>");
    line("\t\t\t\t<PARAMETER>");
    line("\t\t\t\t\t<VALUE>" + value + "</VALUE>");
    line("\t\t\t\t</PARAMETER>");
    line("\t\t\t</ACTION>");
    line("\t\t</EVENT>");
  }
  line("\t</EVENTS>");
  line("</NILE_PROJECT>");
  return t;
}

// A V1 header of random bytes, drawn as FillRandom draws them, around the name and the size.
std::string PackV1(const std::string& text, Draw& draw) {
  uint64_t bits = 0;
  const auto random_byte = [&](std::size_t offset) {
    if (offset % 8 == 0) bits = draw.Bits();
    const char byte = static_cast<char>(bits);
    bits >>= 8;
    return byte;
  };
  return testing::PackedProject(ProjectKind::PackedV1, text, "Wuestensturm", random_byte);
}

// A campaign as modders keep one in a folder: 181 missions, 106 plain and 113 packed projects,
// each between 200 KB and 4 MB (sizes spread evenly on a log scale), in an order of names that
// mixes the kinds; a fifth of the missions carry a small side file.
void MakeCampaign(const std::string& folder, Draw& draw, const IdPool& pool) {
  constexpr int kMissions = 181, kPlain = 106, kPacked = 113;
  constexpr double kSmallest = 200e3, kLargest = 4e6;
  std::vector<char> kinds;
  kinds.insert(kinds.end(), kMissions, 'b');
  kinds.insert(kinds.end(), kPlain, 'j');
  kinds.insert(kinds.end(), kPacked, 'z');
  for (std::size_t i = kinds.size() - 1; i > 0; --i) std::swap(kinds[i], kinds[draw.Below(i + 1)]);

  // Bytes per object of each kind, from a sample, so a map's count gives about its size.
  const double text_per_object =
      static_cast<double>(MakeProjectText(2000, draw, pool).size()) / 2000;
  const double packed_per_object =
      static_cast<double>(PackV1(MakeProjectText(2000, draw, pool), draw).size()) / 2000;
  DiskFileStore disk;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const double unit = static_cast<double>(draw.Below(1000000)) / 1e6;
    const double size = kSmallest * std::pow(kLargest / kSmallest, unit);
    std::string name = "map_" + std::to_string(1000 + i).substr(1);
    std::string bytes;
    if (kinds[i] == 'b') {
      bytes = MakeMission(static_cast<uint64_t>(size / kRecordSize), draw, pool);
      if (draw.Below(5) == 0)
        disk.ReplaceFile(folder + "/" + name + ".wac", std::string(4096, 'w'));
      name += ".bms";
    } else if (kinds[i] == 'j') {
      bytes = MakeProjectText(static_cast<uint64_t>(size / text_per_object), draw, pool);
      name += ".npj";
    } else {
      bytes = PackV1(MakeProjectText(static_cast<uint64_t>(size / packed_per_object), draw, pool),
                     draw);
      name += ".npz";
    }
    disk.ReplaceFile(folder + "/" + name, bytes);
  }
}

// A folder of count tiny maps, as a big mod's folder of small maps: seven in ten missions of a
// few records, the rest plain or packed projects of a few objects, named in a mix of the kinds;
// one in ten carries a side file, its extension in one of the spellings modders use.
void MakeTinyFolder(uint64_t count, const std::string& folder, Draw& draw, const IdPool& pool) {
  const std::vector<std::string> side_spellings = {".wac", ".WAC", ".bin", ".Bin", ".til", ".TIL"};
  DiskFileStore disk;
  for (uint64_t i = 0; i < count; ++i) {
    std::string stem = std::to_string(1000000 + i).substr(1);
    stem = "tiny_" + stem;
    const uint64_t kind = draw.Below(10);
    std::string bytes;
    std::string name;
    if (kind < 7) {
      bytes = MakeMission(4 + draw.Below(20), draw, pool);
      name = stem + ".bms";
    } else if (kind < 9) {
      bytes = MakeProjectText(1 + draw.Below(4), draw, pool);
      name = stem + ".npj";
    } else {
      bytes = PackV1(MakeProjectText(1 + draw.Below(4), draw, pool), draw);
      name = stem + ".npz";
    }
    if (draw.Below(10) == 0) {
      disk.ReplaceFile(folder + "/" + stem + draw.Pick(side_spellings), std::string(512, 's'));
    }
    disk.ReplaceFile(folder + "/" + name, bytes);
  }
}

int Run(int argc, char** argv) {
  if (argc >= 3 && argc <= 4 && std::string(argv[1]) == "campaign") {
    Draw draw(argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20261222);
    MakeCampaign(argv[2], draw, MakeIdPool());
    return 0;
  }
  if (argc >= 4 && argc <= 5 && std::string(argv[1]) == "tiny") {
    Draw draw(argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 20261225);
    MakeTinyFolder(std::strtoull(argv[2], nullptr, 10), argv[3], draw, MakeIdPool());
    return 0;
  }
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr,
                 "usage: %s bms|npj|npz COUNT OUTPUT [SEED]\n       %s campaign FOLDER [SEED]\n"
                 "       %s tiny COUNT FOLDER [SEED]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const uint64_t count = std::strtoull(argv[2], nullptr, 10);
  const uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 20240601;
  Draw draw(seed);
  const IdPool pool = MakeIdPool();
  std::string bytes;
  if (kind == "bms") {
    bytes = MakeMission(count, draw, pool);
  } else if (kind == "npj") {
    bytes = MakeProjectText(count, draw, pool);
  } else if (kind == "npz") {
    bytes = PackV1(MakeProjectText(count, draw, pool), draw);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  DiskFileStore().ReplaceFile(argv[3], bytes);
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_bench_generate: %s\n", e.what());
    return 1;
  }
}
