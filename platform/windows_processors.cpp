/*
 * Counts the processors the affinity mask allows, or takes the hardware's count without a usable
 * mask, and gives at least 1.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/processors.h"

namespace velmora::platform {

unsigned UsableProcessors() {
  unsigned cpus = std::thread::hardware_concurrency();
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each round clears the lowest set bit: 1011 counts 3.
    for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) ++count;
    cpus = count;
  }
  return std::max(cpus, 1u);
}

}  // namespace velmora::platform
