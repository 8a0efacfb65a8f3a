#include <cstddef>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace velmora::platform {

// A thread's stack reserves the program's own size here (a few MiB), which the address space of
// even a 32-bit process affords for every core.
bool StartDetachedThread(void (*run)(void*), void* context, std::size_t) {
  try {
    std::thread([run, context] { run(context); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace velmora::platform
