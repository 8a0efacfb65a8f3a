/*
 * Turns a CPU quota into a whole count, rounding up: 150000 in every 100000 gives 2.
 */
#include "core/platform/processors.h"

namespace velmora::platform {

unsigned ProcessorsOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(cpus);
}

}  // namespace velmora::platform
