// Tasks handed to the window's thread, in the order they were posted, for a
// view whose toolkit has no queued call of its own: Post from any thread,
// RunOne on the window's thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace sorrelon::window {

class TaskQueue {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs the oldest task; false when there was none. The task runs outside
  // the lock, so it may post more.
  bool RunOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace sorrelon::window
