/*
 * Asks Windows about memory and handles big blocks through VirtualAlloc and VirtualFree directly.
 * A block from AllocateBig goes back through FreeBig; in between, ForgetPages may give up its
 * contents while the addresses stay committed.
 */
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace velmora::platform {

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalPhys : 0;
}

uint64_t FreeAddressSpace() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // A failed query counts as unlimited space, while PhysicalMemory reports 0.
  return GlobalMemoryStatusEx(&status) != 0 ? status.ullAvailVirtual : UINT64_MAX;
}

void* AllocateBig(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

std::size_t BigLength(std::size_t size) {
  constexpr std::size_t kPage = 4096;
  const std::size_t asked = size == 0 ? 1 : size;
  return (asked + kPage - 1) / kPage * kPage;
}

void ForgetPages(void* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounded inward, since a page shared with bytes outside the range must keep them: start 0x1100
  // with size 0x2000 resets only 0x2000 up to 0x3000.
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + size) & ~(kPage - 1);
  if (end > begin) {
    VirtualAlloc(reinterpret_cast<void*>(begin), end - begin, MEM_RESET, PAGE_READWRITE);
  }
}

void FreeBig(void* data, std::size_t) {
  if (data == nullptr) return;
  VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace velmora::platform
