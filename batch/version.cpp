/*
 * Copies VELMORA_BUILD_TEXT into a string the caller owns, on each call.
 */
#include "batch/version.h"

#include "velmora_commit.h"

namespace velmora {

std::string VersionText() {
  return VELMORA_BUILD_TEXT;
}

}  // namespace velmora
