#pragma once
// Every Orvcast message the box received, whole and in arrival order, for tests to read and
// wait on. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "boxemu/BoxWire.h"

namespace boxemu {

struct ReceivedMessage {
  int connection = 0;       // 1 for the box's first accepted connection, 2 for the next, ...
  std::uint32_t code = 0;   // msgCode of the header
  Bytes bytes;              // the whole message: the 28-byte header, then the body
  std::chrono::steady_clock::time_point arrived;

  const std::uint8_t* body() const { return bytes.data() + wire::kHeaderSize; }
  std::size_t bodyLength() const { return bytes.size() - wire::kHeaderSize; }
};

class MessageLog {
 public:
  // Called by the box's thread for each message it has cut from the stream.
  void add(ReceivedMessage message);

  std::vector<ReceivedMessage> all() const;
  std::vector<ReceivedMessage> withCode(std::uint32_t code) const;
  std::size_t count(std::uint32_t code) const;
  std::size_t size() const;

  // The `occurrence`-th (0 = first) message with `code` since the log was last cleared, once
  // it has arrived; nothing after `timeout`.
  std::optional<ReceivedMessage> waitForMessage(std::uint32_t code, std::chrono::milliseconds timeout,
                                                std::size_t occurrence = 0) const;
  // True once `count` messages with `code` have arrived; false after `timeout`.
  bool waitForCount(std::uint32_t code, std::size_t count, std::chrono::milliseconds timeout) const;

  // Forgets everything received so far; occurrences count from here.
  void clear();

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedMessage> messages_;
};

}  // namespace boxemu
