#pragma once
// The window's side of the batch thread: each call of the batch is posted to the window's
// thread as a queued call, and the batch waits until it has run. Not a blocking queued
// connection: a window that goes away must be able to let a waiting batch go.

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "batch/batch_thread.h"

namespace velmora::app {

class QtUiThread : public UiThread {
 public:
  // serve runs on context's thread with each call; it runs it at once or keeps it to run a
  // little later, but runs every call it is given, in order.
  QtUiThread(QObject* context, std::function<void(const std::function<void()>&)> serve);

  bool RunAndWait(const std::function<void()>& call) override;

  // From now on RunAndWait yields false at once, and so does a call still waiting to be run. A
  // call already running is waited for. Call it before context goes.
  void Close();

 private:
  enum class State { Queued, Running, Done, Dropped };
  struct Waiting {
    State state = State::Queued;
  };

  QObject* context_;
  std::function<void(const std::function<void()>&)> serve_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Waiting>> waiting_;
  bool closed_ = false;
};

}  // namespace velmora::app
