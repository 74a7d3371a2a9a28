#pragma once
// The requests to stop a program that come from outside it: Ctrl-C (interrupt) and the
// termination signal.
#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// While it lives, interrupt and termination signals no longer end the process: each one calls
// `onStop` on a thread of this object's own, where the callback may lock and notify as
// usual. Construct it on the main thread before any other thread starts, so that every later
// thread inherits the blocked signals and none of them is picked to die of one; the
// destructor restores the main thread's signal mask. One object per process at a time.
class StopSignals {
 public:
  // onStop receives the signal's number.
  explicit StopSignals(std::function<void(int)> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void watch();

  std::function<void(int)> onStop_;
  std::atomic<bool> stopping_{false};
  bool interruptWasBlocked_ = false;  // the main thread's mask before, restored at the end
  bool terminateWasBlocked_ = false;
  std::thread watcher_;
};

// A write to a pipe or socket whose reader is gone fails with an error instead of ending the
// process (a closed output pipe, a box that went away).
void ignoreBrokenPipes();

}  // namespace platform
