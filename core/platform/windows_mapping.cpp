#include <cstring>
#include <memory>
#include <string>

#include "core/platform/mapping.h"

namespace velmora::platform {

// No mappings here yet: MapFile gives none, so no MappedFile is ever made.
MappedFile::~MappedFile() {}

Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, std::size_t) {
  return Failure(path, "Not mapped: files are read here.");
}

bool CopyFromMapping(void* dst, const void* src, std::size_t n) {
  std::memcpy(dst, src, n);
  return true;
}

}  // namespace velmora::platform
