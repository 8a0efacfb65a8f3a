#pragma once
// The window's side of the batch thread, for any toolkit: each call of the batch is posted to the
// window's thread, and the batch waits until it has run there. Not a blocking send: a window that
// goes away must be able to let a waiting batch go, and a call may be kept back a little while
// the window asks the user something of its own.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "batch/batch_thread.h"

namespace velmora::ui {

class PostedUiThread : public UiThread {
 public:
  // Runs a task on the window's thread soon; called from the batch's thread.
  using Post = std::function<void(std::function<void()> task)>;
  // Runs on the window's thread with each call: runs it at once or keeps it to run a little
  // later, but runs every call it is given, once, in order.
  using Serve = std::function<void(const std::function<void()>& call)>;

  PostedUiThread(Post post, Serve serve);

  bool RunAndWait(const std::function<void()>& call) override;

  // From now on RunAndWait yields false at once, and so does a call still waiting to be run. A
  // call already running is waited for. Call it before the window goes.
  void Close();

 private:
  enum class State { Queued, Running, Done, Dropped };
  struct Waiting {
    State state = State::Queued;
  };

  Post post_;
  Serve serve_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Waiting>> waiting_;
  bool closed_ = false;
};

}  // namespace velmora::ui
