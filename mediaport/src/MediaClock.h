#pragma once
// The media's clock: microseconds on the monotonic clock, which no change of the wall clock
// moves. Capture times in the stream's header extension are read on it.
#include <chrono>
#include <cstdint>

namespace media {

inline std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace media
