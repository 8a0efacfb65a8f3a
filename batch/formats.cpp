// The one table of map formats.
#include "batch/formats.h"

#include <algorithm>

#include "core/bytes.h"
#include "mission/mission.h"
#include "project/container.h"
#include "project/convert.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

constexpr uint64_t kProjectCostPerTextByte = 12;  // the parsed document and the texts beside it
constexpr uint64_t kMissionCostPerByte = 2;       // the buffer and the bytes kept for the save

uint64_t PlainProjectMemory(std::string_view, uint64_t size) {
  return size + kProjectCostPerTextByte * size;
}

// A packed project declares the size of its text in its header.
uint64_t PackedProjectMemory(std::string_view head, uint64_t size) {
  uint64_t text = size;
  if (head.size() >= kUnpackedSizeOffset + 4) {
    text = std::min<uint64_t>(ReadU32Le(head, kUnpackedSizeOffset), kMaxUnpackedSize);
  }
  return size + kProjectCostPerTextByte * text;
}

uint64_t MissionMemory(std::string_view, uint64_t size) {
  return kMissionCostPerByte * size;
}

bool HasMagic(const MapFormat& format, std::string_view head) {
  for (const Magic& magic : format.magic) {
    if (magic.last_offset == 0 && head.substr(0, magic.value.size()) == magic.value) return true;
  }
  return false;
}

}  // namespace

const std::vector<MapFormat>& MapFormats() {
  static const std::vector<MapFormat> formats = {
      {"project",
       {".npj"},
       "npj",
       "application/x-tavu-project",
       {{"<NILE_PROJECT", 1024}},
       &PlainProjectMemory,
       &PrepareXmlParser,
       &ConvertProject},
      {"packed project",
       {".npz"},
       "npz",
       "application/x-tavu-packed-project",
       {{"1ZPN", 0}, {"0ZPN", 0}},
       &PackedProjectMemory,
       &PrepareXmlParser,
       &ConvertProject},
      {"mission",
       {".bms"},
       "bms",
       "application/x-tavu-mission",
       {{std::string("BMS\x13", 4), 0}},
       &MissionMemory,
       nullptr,
       &ConvertMission},
  };
  return formats;
}

const MapFormat* FormatForExtension(const std::string& lowerExtension) {
  for (const MapFormat& format : MapFormats()) {
    for (const std::string& extension : format.extensions) {
      if (lowerExtension == extension) return &format;
    }
  }
  return nullptr;
}

ConvertFn FindConverter(const std::string& lowerExtension) {
  const MapFormat* format = FormatForExtension(lowerExtension);
  return format != nullptr ? format->convert : nullptr;
}

uint64_t ConversionMemory(std::string_view head, uint64_t size) {
  for (const MapFormat& format : MapFormats()) {
    if (HasMagic(format, head)) return format.memory(head, size);
  }
  return PlainProjectMemory(head, size);
}

uint64_t ConversionMemory(std::string_view bytes) {
  return ConversionMemory(bytes.substr(0, 16), bytes.size());
}

DialogFilterEntry DialogFilter() {
  DialogFilterEntry entry;
  for (const MapFormat& format : MapFormats()) {
    entry.name += (entry.name.empty() ? "" : ", ") + format.dialog_name + "-";
    for (const std::string& extension : format.extensions)
      entry.patterns.push_back("*" + extension);
  }
  // "npj-, npz-, bms-" names the last one "bms files" instead.
  if (!entry.name.empty()) entry.name.pop_back();
  entry.name += " files";
  return entry;
}

std::string MapExtensionWords() {
  std::vector<std::string> all;
  for (const MapFormat& format : MapFormats()) {
    all.insert(all.end(), format.extensions.begin(), format.extensions.end());
  }
  std::string words;
  for (std::size_t i = 0; i < all.size(); ++i) {
    words += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i];
  }
  return words;
}

void PrepareConverters() {
  for (const MapFormat& format : MapFormats()) {
    if (format.prepare != nullptr) format.prepare();
  }
}

std::string MapExtensionList() {
  std::string list;
  for (const MapFormat& format : MapFormats()) {
    for (const std::string& extension : format.extensions) {
      list += (list.empty() ? "" : ", ") + extension;
    }
  }
  return list;
}

}  // namespace velmora
