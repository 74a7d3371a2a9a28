/*
 * Events queue in a deque under one mutex, and a condition variable wakes the thread that takes
 * them from the front. A stop request is also kept as a flag, which taking its event does not
 * clear.
 */
#include "RunEvents.h"

namespace lumoclient {

void RunEvents::post(const RunEvent& event) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (event.kind == RunEvent::Kind::StopRequested) stopRequested_ = true;
    pending_.push_back(event);
  }
  arrived_.notify_one();
}

void RunEvents::requestStop() {
  RunEvent stop;
  stop.kind = RunEvent::Kind::StopRequested;
  post(stop);
}

bool RunEvents::stopRequested() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopRequested_;
}

RunEvent RunEvents::next() {
  std::unique_lock<std::mutex> guard(lock_);
  arrived_.wait(guard, [this] { return !pending_.empty(); });
  RunEvent event = pending_.front();
  pending_.pop_front();
  return event;
}

bool RunEvents::next(RunEvent& event, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(lock_);
  // The queue is checked before the deadline, so a waiting event is returned even when the
  // deadline has already passed.
  if (!arrived_.wait_until(guard, deadline, [this] { return !pending_.empty(); })) return false;
  event = pending_.front();
  pending_.pop_front();
  return true;
}

}  // namespace lumoclient
