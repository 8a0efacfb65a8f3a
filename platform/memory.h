#pragma once
// Memory from the system: big buffers, the machine's size, the C library's allocator.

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

// The bytes the C library's malloc gave for block (at least what was asked).
std::size_t UsableSize(void* block);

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
// own, each of which reserves address space whatever it holds; does nothing elsewhere.
void FitHeapsToAddressLimit();

// For a batch, whatever its number of jobs: blocks up to 64 MiB come from the heaps of the threads
// that ask, and freed memory stays there for the next file. Mapping, zero-filling and unmapping
// every big buffer afresh costs far more: a batch converting one file at a time spent a quarter of
// its CPU time in the kernel that way, and each unmapping interrupts every core that runs one of
// the process's threads (one file's work runs on several). Fixing the thresholds also keeps glibc
// from moving them as mapped blocks are freed. Stays in force for the rest of the process; does
// nothing elsewhere.
void KeepBigBlocksInHeaps();

}  // namespace velmora::platform
