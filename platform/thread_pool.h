#pragma once
// A few threads kept for work that splits into independent pieces. They are shared by the whole
// program, so simultaneous users (a batch converting several files at once, each packing its own
// text) do not start a thread per core each.

#include <cstddef>
#include <functional>

namespace velmora {

// Runs job(0) .. job(count - 1), each once, and returns when all have run. The calling thread
// works too, helped by at most max_threads - 1 of the shared threads (0: one thread per core);
// the pieces run in any order and at the same time. When a piece throws, the pieces not yet
// started are skipped and the first exception is rethrown here once the started ones are done.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& job,
                 unsigned max_threads = 0);

// The number of threads ParallelFor uses at most: one per CPU this process may use
// (platform::UsableProcessors, counted when first asked).
unsigned HardwareThreads();

// threads (0: one per CPU), but no more than limit (0: no limit of its own).
inline unsigned ThreadsWithin(unsigned threads, unsigned limit) {
  if (limit == 0) return threads;
  return threads == 0 || threads > limit ? limit : threads;
}

}  // namespace velmora
