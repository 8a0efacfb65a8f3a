#pragma once
// Memory from the system: big buffers, the machine's size, the C library's allocator.

#include <cstddef>
#include <cstdint>

namespace velmora::platform {

// Memory for a big buffer straight from the system, left for the first write to fill (on Linux
// aligned to and advised for huge pages once it is several MiB); null when there is none.
// FreeBig takes it back, given the size asked for.
void* AllocateBig(std::size_t size);
void FreeBig(void* data, std::size_t size);

// The machine's memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

// Keeps the C library's allocator from moving its threshold for mapping big blocks (glibc raises
// it each time a mapped block is freed). A conversion frees buffers of many megabytes; with a
// raised threshold the next ones land inside the heap, and freeing a parsed document afterwards
// takes several times as long. Safe to call more than once; does nothing elsewhere.
void KeepAllocatorThresholds();
// For a batch that converts on several threads: blocks up to 64 MiB come from the threads' own
// heaps, and freed memory stays there for the next file. Mapping, zero-filling and unmapping every
// big buffer afresh costs far more there, since each unmapping interrupts every core that runs one
// of the process's threads. Stays in force for the rest of the process; does nothing elsewhere.
void KeepBigBlocksInHeaps();

}  // namespace velmora::platform
