// Container detection and unpacking on any bytes. A packed file either unpacks to exactly the
// size it declares or fails with std::runtime_error; what unpacks packs again and reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "project/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using velmora::ProjectKind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const velmora::DetectedKind detected = velmora::DetectKind(bytes);
  if (detected.header != bytes.substr(0, velmora::kPackedV1HeaderSize)) std::abort();
  if (detected.kind == ProjectKind::Plain) return 0;

  std::string text;
  try {
    text = velmora::Unpack(bytes, detected.kind, "maps/p.npz");
  } catch (const std::runtime_error&) {
    return 0;  // a refused or damaged file is an allowed outcome
  }
  if (size < 8) std::abort();
  const uint32_t declared = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                            static_cast<uint32_t>(data[6]) << 16 |
                            static_cast<uint32_t>(data[7]) << 24;
  if (text.size() != declared) std::abort();

  const std::string packed = velmora::Pack(text, detected.kind, detected.header);
  const velmora::DetectedKind again = velmora::DetectKind(packed);
  if (again.kind != detected.kind) std::abort();
  if (velmora::Unpack(packed, again.kind, "maps/KW_p.npz") != text) std::abort();
  return 0;
}
