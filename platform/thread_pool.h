#pragma once
// A few threads kept for work that splits into independent pieces, and the count of the threads a
// run may work on at once. The threads are shared by the whole program, so simultaneous users (a
// batch converting several files at once, each packing its own text) do not start a thread per
// core each; the count is the run's own, passed down to whatever works for it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmora {

// The threads a run works on at once, never more than its count: a thread works for the run only
// while it holds one of them. The thread that runs the batch takes one in turn and gives it back
// while it waits; a helper of ParallelFor, a thread beside a writer and the remover of replaced
// files take theirs only when one is free, without waiting.
class WorkingThreads {
 public:
  // count: at least 1.
  explicit WorkingThreads(unsigned count);
  WorkingThreads(const WorkingThreads&) = delete;
  WorkingThreads& operator=(const WorkingThreads&) = delete;

  unsigned count() const { return count_; }
  // Takes one, waiting for its turn: the threads that wait are served in the order they came.
  void Take();
  // Takes as many as are free, up to most, without waiting; none while a thread waits its turn.
  unsigned TakeFree(unsigned most);
  void Give(unsigned threads = 1);
  // The most that were held at once so far.
  unsigned MostAtOnce() const;

 private:
  const unsigned count_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  unsigned held_ = 0;
  unsigned most_ = 0;
  uint64_t next_ticket_ = 0;  // the turn the next thread that waits gets
  uint64_t serving_ = 0;      // the turn served next
};

// One thread of run held by its scope, taken in turn (none without a run).
class HeldThread {
 public:
  explicit HeldThread(WorkingThreads* run) : run_(run) {
    if (run_ != nullptr) run_->Take();
  }
  ~HeldThread() {
    if (run_ != nullptr) run_->Give();
  }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

 private:
  WorkingThreads* run_;
};

// A thread that holds one of run's threads waits for the scope: it gives it back meanwhile and
// takes one again, in turn, when the wait is over.
class WaitingThread {
 public:
  explicit WaitingThread(WorkingThreads* run) : run_(run) {
    if (run_ != nullptr) run_->Give();
  }
  ~WaitingThread() {
    if (run_ != nullptr) run_->Take();
  }
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;

 private:
  WorkingThreads* run_;
};

// What a piece of work may work on: at most most() threads, its own included, and with a run
// only threads of the run that are free. The work's own thread holds one of the run's already.
class ThreadShare {
 public:
  // One thread per CPU, of no run.
  ThreadShare() = default;
  // most threads (0: one per CPU), of run's when there is one.
  explicit ThreadShare(unsigned most, WorkingThreads* run = nullptr) : most_(most), run_(run) {}

  // The threads at most, 0 resolved to one per CPU.
  unsigned most() const;
  WorkingThreads* run() const { return run_; }
  // The same share, but no more than limit threads (0: no limit of its own).
  ThreadShare Within(unsigned limit) const;
  // The threads beside this one: one fewer (at least one), for a thread that works beside the
  // share's own.
  ThreadShare Beside() const;

 private:
  unsigned most_ = 0;
  WorkingThreads* run_ = nullptr;
};

// Runs job(0) .. job(count - 1), each once, and returns when all have run. The calling thread
// works too, helped by at most share.most() - 1 of the shared threads, and with a run by no more
// of them than its threads that are free; the pieces run in any order and at the same time. When
// a piece throws, the pieces not yet started are skipped and the first exception is rethrown here
// once the started ones are done.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& job,
                 ThreadShare share = ThreadShare());

// The number of threads ParallelFor uses at most: one per CPU this process may use
// (platform::UsableProcessors, counted when first asked).
unsigned HardwareThreads();

// threads (0: one per CPU), but no more than limit (0: no limit of its own).
inline unsigned ThreadsWithin(unsigned threads, unsigned limit) {
  if (limit == 0) return threads;
  return threads == 0 || threads > limit ? limit : threads;
}

}  // namespace velmora
