#pragma once
// Threads of the process's own pool.

#include <cstddef>

namespace velmora::platform {

// Starts run(context) on a new detached thread whose stack reserves stack_bytes of address space
// (where the system lets a program say; at least the system's least). False when no thread can
// be had.
bool StartDetachedThread(void (*run)(void*), void* context, std::size_t stack_bytes);

}  // namespace velmora::platform
