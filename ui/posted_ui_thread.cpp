#include "ui/posted_ui_thread.h"

#include <algorithm>
#include <utility>

namespace velmora::ui {

PostedUiThread::PostedUiThread(Post post, Serve serve)
    : post_(std::move(post)), serve_(std::move(serve)) {}

bool PostedUiThread::RunAndWait(const std::function<void()>& call) {
  auto waiting = std::make_shared<Waiting>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    waiting_.push_back(waiting);
  }
  // call lives on the batch's stack until this function returns, which it does only once call
  // has run or will never run.
  const std::function<void()> run = [this, waiting, &call] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting->state != State::Queued) return;
      waiting->state = State::Running;
    }
    const auto done = [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting->state = State::Done;
      changed_.notify_all();
    };
    try {
      call();
    } catch (...) {  // the window's thread: the batch waiting for the call is let go either way
      done();
      throw;
    }
    done();
  };
  post_([this, run] { serve_(run); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock,
                [&] { return waiting->state == State::Done || waiting->state == State::Dropped; });
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), waiting));
  return waiting->state == State::Done;
}

void PostedUiThread::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (const std::shared_ptr<Waiting>& waiting : waiting_) {
    // A Running call keeps its state, as its caller's stack is still in use.
    if (waiting->state == State::Queued) waiting->state = State::Dropped;
  }
  changed_.notify_all();
}

}  // namespace velmora::ui
