// The memory limit of a Windows process: the address space a 32-bit process can use (a job
// object's limit is not looked at).
#include <windows.h>

#include <cstdint>

#include "platform/memory.h"

namespace velmora::platform {

uint64_t ProcessMemoryLimit() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalVirtual : 0;
}

void FitHeapsToAddressLimit() {}

}  // namespace velmora::platform
