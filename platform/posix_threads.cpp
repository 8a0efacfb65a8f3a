/*
 * Starts detached threads with a chosen stack size, passing the function and its context in a
 * heap-allocated Start that the new thread frees.
 */
#include <pthread.h>

#include <climits>
#include <cstddef>
#include <new>

#include "platform/threads.h"

namespace velmora::platform {
namespace {

struct Start {
  void (*run)(void*);
  void* context;
};

void* RunStart(void* start) {
  // Copied and freed before the call, so nothing is left behind if run ends the thread itself.
  const Start what = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  what.run(what.context);
  return nullptr;
}

}  // namespace

bool StartDetachedThread(void (*run)(void*), void* context, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  if (stack_bytes < least) stack_bytes = least;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new (std::nothrow) Start{run, context};
  pthread_t thread;
  const bool started = start != nullptr && pthread_create(&thread, &attr, &RunStart, start) == 0;
  // Without a thread, Start still belongs to this function; once one runs, RunStart may already
  // have deleted it.
  if (!started) delete start;
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace velmora::platform
