// The worker thread of the long operations (the scan and the automatic
// analysis). Each is made for one operation and runs its body while it holds
// a process-wide slot with one place, so a second start waits for the first
// to end. Commands that the window runs on its own thread (the asking
// analysis, SEARCH MORE, CHECK, CREATE MDF, saving, opening, exporting) take
// the same slot while they run, so no two of them ever touch the catalogue or
// the source at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorrelon::window {

// A semaphore with one place.
class Slot {
 public:
  void Acquire();
  bool TryAcquire();
  void Release();

  // The one slot of the process (workerSemaphore).
  static Slot& Workers();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

class Worker {
 public:
  enum class Mode { Scan, Analysis };

  // `finished` runs on the worker's thread once the body has ended and the
  // slot is free again (the window posts its own handling from there).
  Worker(Mode mode, std::function<void()> body, std::function<void(Worker*)> finished);
  ~Worker();  // joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Start();
  Mode mode() const { return mode_; }
  // True once the body holds the slot (it may still be waiting before).
  bool started() const { return started_; }
  // Waits up to `timeout` for the body to end; true when it has.
  bool WaitFor(std::chrono::milliseconds timeout);
  void Join();

 private:
  Mode mode_;
  std::function<void()> body_;
  std::function<void(Worker*)> finished_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::condition_variable endedSignal_;
  bool ended_ = false;
};

}  // namespace sorrelon::window
