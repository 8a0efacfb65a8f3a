// The one table that dispatches by extension.
#include <cstring>

#include "batch/batch.h"
#include "mission/mission.h"
#include "project/convert.h"

namespace velmora {
namespace {

struct ConverterEntry {
  const char* extension;
  ConvertFn convert;
};

const ConverterEntry kConverters[] = {
    {".npj", &ConvertProject},
    {".npz", &ConvertProject},
    {".bms", &ConvertMission},
};

}  // namespace

// The match is exact and case-sensitive, so the caller lower-cases the extension and keeps its
// dot: ".npj" finds ConvertProject, while "npj" or ".NPJ" falls through to nullptr.
ConvertFn FindConverter(const std::string& lowerExtension) {
  for (const ConverterEntry& entry : kConverters) {
    if (lowerExtension == entry.extension) return entry.convert;
  }
  return nullptr;
}

}  // namespace velmora
