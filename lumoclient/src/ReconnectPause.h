#pragma once
// The pause before each new try to reach a box whose connection was lost: the first pause,
// then twice the last one after every failed try, never more than the longest. Shared by
// mirror --reconnect and the window.
#include <chrono>

namespace lumoclient {

class ReconnectPause {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{30000};

  // A first pause of zero or less is taken as one millisecond, and a longest one shorter
  // than the first as the first, so that the pauses never shrink and a loop of tries never
  // spins.
  explicit ReconnectPause(std::chrono::milliseconds first = kFirst,
                          std::chrono::milliseconds longest = kLongest);

  // The pause before the next try.
  std::chrono::milliseconds current() const { return current_; }
  // A try failed: the next pause is twice as long, up to the longest.
  void grow();
  // The box is back: the next loss starts again from the first pause.
  void reset() { current_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds current_;
};

}  // namespace lumoclient
