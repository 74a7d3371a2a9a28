#pragma once
// The main thread's mailbox: the library's threads and the stop signals post what happened,
// the main thread takes it in order and acts. Nothing that posts here ever waits for the
// main thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ConductorIntf.h"

namespace lumoclient {

struct RunEvent {
  enum class Kind { StopRequested, MirrorEnded, FullscreenChanged, BoxDetected };
  Kind kind = Kind::StopRequested;
  int reason = 0;           // MirrorEnded
  bool fullscreen = false;  // FullscreenChanged
  ServerInfo box{};         // BoxDetected
};

class RunEvents {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread.
  void post(const RunEvent& event);
  // Any thread: the user wants the run to end (Ctrl-C, termination).
  void requestStop();
  // Any thread: whether a stop was requested, taken or not.
  bool stopRequested() const;
  // Main thread marks the time it is blocked in a connect attempt; any thread asks. A stop
  // requested then cannot wait for the main thread, which the attempt holds.
  void setConnecting(bool connecting) { connecting_.store(connecting); }
  bool connecting() const { return connecting_.load(); }

  // Main thread: the oldest event, waiting for one without a limit.
  RunEvent next();
  // Main thread: the oldest event, waiting until `deadline`; false when it passed first.
  bool next(RunEvent& event, Clock::time_point deadline);

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<RunEvent> pending_;
  bool stopRequested_ = false;
  std::atomic<bool> connecting_{false};
};

}  // namespace lumoclient
