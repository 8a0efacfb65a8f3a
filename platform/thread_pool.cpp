#include "platform/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/processors.h"
#include "platform/threads.h"

namespace velmora {
namespace {

// One ParallelFor call. It lives on its caller's stack; a helper announces itself in users while
// the task is queued, and the caller returns only once every helper has left.
struct Task {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  unsigned helpers_wanted = 0;  // guarded by the pool's mutex
  std::mutex mutex;
  std::condition_variable left;
  unsigned users = 0;  // guarded by mutex
  std::exception_ptr error;

  // Claims and runs pieces until none are left.
  void Work() {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*job)(i);
      } catch (...) {  // a pool thread: the first failure is thrown again on the caller's
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  }
};

class Pool {
 public:
  // Helpers are started as they are first wanted, up to one per core besides the caller. A
  // system that refuses more threads leaves fewer helpers; the callers do the work themselves.
  // A helper's work needs little stack: a small one keeps the address space a default stack
  // would reserve for each core (8 MiB on Linux) for the maps, under a limit on it too.
  void Grow(std::size_t wanted) {
    wanted = std::min<std::size_t>(wanted, HardwareThreads() - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    while (started_ < wanted && !refused_) {
      if (platform::StartDetachedThread(&Pool::ServeOn, this, kHelperStack)) {
        ++started_;
      } else {
        refused_ = true;
      }
    }
  }

  void Offer(Task* task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(task);
    }
    cv_.notify_all();
  }

  void Withdraw(Task* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), task), queue_.end());
  }

 private:
  void Serve() {
    for (;;) {
      Task* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = queue_.front();
        {
          std::lock_guard<std::mutex> task_lock(task->mutex);
          ++task->users;
        }
        if (--task->helpers_wanted == 0) queue_.pop_front();
      }
      task->Work();
      // The caller may return as soon as the lock is released, so the task is not touched after.
      std::lock_guard<std::mutex> task_lock(task->mutex);
      --task->users;
      task->left.notify_all();
    }
  }

  static constexpr std::size_t kHelperStack = std::size_t{1} << 20;
  static void ServeOn(void* pool) { static_cast<Pool*>(pool)->Serve(); }

  std::mutex mutex_;
  std::size_t started_ = 0;  // guarded by mutex_
  bool refused_ = false;
  std::condition_variable cv_;
  std::deque<Task*> queue_;
};

// Never destroyed: the helpers wait on it until the process ends.
Pool& SharedPool() {
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

unsigned HardwareThreads() {
  // Counted once: the pool never shrinks, and a deflate asks for every block it packs.
  static const unsigned n = platform::UsableProcessors();
  return n;
}

WorkingThreads::WorkingThreads(unsigned count) : count_(std::max(1u, count)) {}

void WorkingThreads::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  freed_.wait(lock, [&] { return serving_ == ticket && held_ < count_; });
  ++serving_;
  ++held_;
  most_ = std::max(most_, held_);
  // The next in turn may find one free too.
  freed_.notify_all();
}

unsigned WorkingThreads::TakeFree(unsigned most) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serving_ != next_ticket_) return 0;
  const unsigned taken = std::min(most, count_ - held_);
  held_ += taken;
  most_ = std::max(most_, held_);
  return taken;
}

void WorkingThreads::Give(unsigned threads) {
  if (threads == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= threads;
  }
  freed_.notify_all();
}

unsigned WorkingThreads::MostAtOnce() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return most_;
}

unsigned ThreadShare::most() const {
  return most_ == 0 ? HardwareThreads() : most_;
}

ThreadShare ThreadShare::Within(unsigned limit) const {
  return ThreadShare(ThreadsWithin(most_, limit), run_);
}

ThreadShare ThreadShare::Beside() const {
  return ThreadShare(most_ == 0 ? 0 : std::max(1u, most_ - 1), run_);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& job,
                 ThreadShare share) {
  Task task;
  task.job = &job;
  task.count = count;
  std::size_t helpers = std::min<std::size_t>(share.most(), count) - (count > 0 ? 1 : 0);
  // With a run, only its threads that are free help; they go back to it once the pieces are done.
  WorkingThreads* const run = share.run();
  if (run != nullptr && helpers > 0) helpers = run->TakeFree(static_cast<unsigned>(helpers));
  if (helpers == 0) {
    task.Work();
  } else {
    Pool& pool = SharedPool();
    pool.Grow(helpers);
    task.helpers_wanted = static_cast<unsigned>(helpers);
    pool.Offer(&task);
    task.Work();
    pool.Withdraw(&task);
    std::unique_lock<std::mutex> lock(task.mutex);
    task.left.wait(lock, [&task] { return task.users == 0; });
  }
  if (run != nullptr) run->Give(static_cast<unsigned>(helpers));
  if (task.error) std::rethrow_exception(task.error);
}

}  // namespace velmora
