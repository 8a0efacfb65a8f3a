#include <cstring>
#include <memory>
#include <string>

#include "core/platform/mapping.h"

namespace velmora::platform {

// No mappings here yet: MapFile gives none, so no MappedFile is ever made.
MappedFile::~MappedFile() {}

std::shared_ptr<const MappedFile> MapFile(const std::string&, std::size_t) {
  return nullptr;
}

bool CopyFromMapping(void* dst, const void* src, std::size_t n) {
  std::memcpy(dst, src, n);
  return true;
}

}  // namespace velmora::platform
