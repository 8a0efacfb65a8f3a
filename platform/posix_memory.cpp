#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace velmora::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on a buffer is worth backing with huge pages.
constexpr std::size_t kHugeAdviceSize = std::size_t{4} << 20;

std::size_t WholeHugePages(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t FreeAddressSpace() {
  return UINT64_MAX;
}

void* AllocateBig(std::size_t size) {
  // Aligned to a huge page and a whole number of them long, so that every page can be a huge
  // one; the unaligned ends of the bigger mapping are given back at once.
  const std::size_t length = WholeHugePages(size == 0 ? 1 : size);
  void* const mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* const data = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (size >= kHugeAdviceSize) madvise(data, length, MADV_HUGEPAGE);
#endif
  return data;
}

std::size_t BigLength(std::size_t size) {
  return WholeHugePages(size == 0 ? 1 : size);
}

void ForgetPages(void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void FreeBig(void* data, std::size_t size) {
  if (data == nullptr) return;
  munmap(data, WholeHugePages(size == 0 ? 1 : size));
}

}  // namespace velmora::platform
