#pragma once
// Memory from the system: big buffers, the machine's size, the C library's allocator under a limit.

#include <cstddef>
#include <cstdint>

namespace velmora::platform {

// Memory for a big buffer straight from the system, left for the first write to fill (on Linux
// aligned to and advised for huge pages once it is several MiB); null when there is none.
// FreeBig takes it back, given the size asked for or its BigLength.
void* AllocateBig(std::size_t size);
void FreeBig(void* data, std::size_t size);
// The bytes AllocateBig(size) makes usable: size rounded up to what the system maps.
std::size_t BigLength(std::size_t size);
// Gives the whole pages of [data, data + size) in such a buffer back to the system, the memory
// staying usable: what is read there afterwards is unspecified until written.
void ForgetPages(void* data, std::size_t size);

// The machine's memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();
// The address space this process has still free, in bytes (what a 32-bit Windows program can
// still map); UINT64_MAX where that is no bound worth knowing (a 64-bit POSIX process).
uint64_t FreeAddressSpace();
// The most memory this process may take, in bytes, as its limits say: the address-space and data
// limits (RLIMIT_AS, RLIMIT_DATA) and the memory limit of its control group and the groups above
// it, whichever is least; 0 when none is set.
uint64_t ProcessMemoryLimit();
// Under an address-space or data limit, keeps the C library from giving threads heaps of their
// own, each of which reserves address space whatever it holds (64 MiB for each heap of glibc's),
// which the maps then lack; does nothing elsewhere. A program calls it first thing, before it
// starts a thread: it sets how the whole process takes memory, which is the program's to say.
void FitHeapsToAddressLimit();

}  // namespace velmora::platform
