/*
 * Runs each long operation's body on its own thread while it holds one process-wide slot, so two
 * bodies never run at once. Slot is a mutex-guarded flag with a condition variable. The thread
 * takes the slot, runs the body, frees the slot, marks itself ended for WaitFor, then calls the
 * finished callback.
 */
#include "window/worker.h"

namespace sorrelon::window {

void Slot::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form re-checks the flag, so spurious wakeups are harmless.
  freed_.wait(lock, [this] { return !held_; });
  held_ = true;
}

bool Slot::TryAcquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void Slot::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  // Notifying after the lock is dropped lets the woken waiter take the mutex at once.
  freed_.notify_one();
}

Slot& Slot::Workers() {
  static Slot slot;
  return slot;
}

Worker::Worker(Mode mode, std::function<void()> body, std::function<void(Worker*)> finished)
    : mode_(mode), body_(std::move(body)), finished_(std::move(finished)) {}

// The thread captures this, so it must end before the members it uses are destroyed.
Worker::~Worker() { Join(); }

void Worker::Start() {
  thread_ = std::thread([this] {
    Slot::Workers().Acquire();
    started_ = true;
    body_();
    Slot::Workers().Release();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    endedSignal_.notify_all();
    if (finished_) finished_(this);
  });
}

bool Worker::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return endedSignal_.wait_for(lock, timeout, [this] { return ended_; });
}

void Worker::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace sorrelon::window
