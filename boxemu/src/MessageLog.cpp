/*
 * Keeps received messages in arrival order behind one mutex and lets other threads query them or
 * wait for them. A receiving thread feeds add, which wakes the waiters; each waiter then rechecks
 * the whole list under the lock. Queries return copies, so a caller's result stays valid after a
 * later add or clear.
 */
#include "boxemu/MessageLog.h"

#include <algorithm>
#include <utility>

namespace boxemu {

void MessageLog::add(ReceivedMessage message) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(std::move(message));
  }
  // The guard's block has ended, so a woken waiter can take the lock at once. All are woken
  // because they may be waiting for different codes.
  arrived_.notify_all();
}

std::vector<ReceivedMessage> MessageLog::all() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

std::vector<ReceivedMessage> MessageLog::withCode(std::uint32_t code) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ReceivedMessage> found;
  for (const ReceivedMessage& message : messages_)
    if (message.code == code) found.push_back(message);
  return found;
}

std::size_t MessageLog::count(std::uint32_t code) const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                [code](const ReceivedMessage& m) { return m.code == code; }));
}

std::size_t MessageLog::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_.size();
}

std::optional<ReceivedMessage> MessageLog::waitForMessage(std::uint32_t code, std::chrono::milliseconds timeout,
                                                          std::size_t occurrence) const {
  std::unique_lock<std::mutex> guard(lock_);
  // Points into messages_, so it holds only under the lock; wait_for returns with the lock held,
  // and the copy is made before it is released.
  const ReceivedMessage* found = nullptr;
  auto look = [&] {
    std::size_t seen = 0;
    for (const ReceivedMessage& message : messages_) {
      if (message.code != code) continue;
      // occurrence counts from zero: with 1, the first match only raises seen to 1 and the second
      // is returned.
      if (seen++ == occurrence) {
        found = &message;
        return true;
      }
    }
    return false;
  };
  if (!arrived_.wait_for(guard, timeout, look)) return std::nullopt;
  return *found;
}

bool MessageLog::waitForCount(std::uint32_t code, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [code](const ReceivedMessage& m) { return m.code == code; })) >=
           count;
  });
}

void MessageLog::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  messages_.clear();
}

}  // namespace boxemu
