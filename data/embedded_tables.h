#pragma once
// The built-in tables as they are stored in data/*.txt, one entry per line.

#include <cstddef>

namespace velmora {

extern const char kSourceTypeIdsText[];
extern const std::size_t kSourceTypeIdsSize;
extern const char kReplaceTableText[];
extern const std::size_t kReplaceTableSize;

}  // namespace velmora
