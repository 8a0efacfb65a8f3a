/*
 * Counts the processors in the process's affinity mask, else takes the hardware's count, and
 * answers at least 1.
 */
#include <windows.h>

#include <thread>

#include "core/platform/cpus.h"

namespace velmora::platform {

unsigned UsableCpus() {
  DWORD_PTR process = 0, system = 0;
  unsigned cpus = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
    // Each step clears the lowest set bit: 0b1011 takes three.
    for (; process != 0; process &= process - 1) ++cpus;
  }
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  return cpus == 0 ? 1 : cpus;
}

}  // namespace velmora::platform
