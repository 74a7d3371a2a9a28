#pragma once
// What the stream has done: counters since the first start, and rates and times over the last
// second of streaming, plus a histogram of capture-to-sent times over the whole life. The
// stream's threads record; any thread reads. Traced every 5 seconds at level 4 while streaming.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MediaPortIntf.h"

namespace media {

class StreamStatistics {
 public:
  // The stream's media and encode threads.
  void captured();
  void dropped(std::uint64_t frames = 1);
  void encoded(double encodeMs);
  // A picture whose packets are all handed to the socket (`lost` of them could not be sent).
  void sent(std::size_t payloadBytes, std::size_t packets, std::size_t lost, double captureToSentMs,
            int width, int height, const char* encoder);
  // Rolls the one-second window when it is due; traces every 5 s. `nowUs` on the monotonic clock.
  void tick(std::int64_t nowUs);
  void setRunning(bool running);
  // The capture ended the stream: a MediaCaptureEnd and its words. A start clears it.
  void captureEnded(int kind, const char* reason);

  // Any thread.
  MediaStatistics snapshot() const;
  // The capture-to-sent time below which `fraction` (0 to 1) of all pictures fell, in ms.
  double latencyPercentile(double fraction) const;

 private:
  static constexpr int kBuckets = 2000;  // 0.1 ms each, up to 200 ms; the last holds the rest

  mutable std::mutex lock_;
  MediaStatistics totals_{};
  std::array<std::uint64_t, kBuckets> lifeHistogram_{};
  // The current window.
  std::int64_t windowStartUs_ = 0;
  std::int64_t lastTraceUs_ = 0;
  std::uint64_t windowFrames_ = 0;
  std::uint64_t windowBytes_ = 0;
  double windowEncodeMs_ = 0;
  std::uint64_t windowEncoded_ = 0;
  std::vector<double> windowLatencies_;
};

}  // namespace media
