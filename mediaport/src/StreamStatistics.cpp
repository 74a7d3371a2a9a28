/*
 * Gathers counts and timings under one lock and turns them into figures for the host. The counting
 * methods add to the totals at once, and encoded() and sent() also feed a window. tick() closes
 * that window once it has lasted a second, publishes its rates and latencies in totals_ and starts
 * the next. So in a snapshot() the counts are current, while the rates are those of the last
 * closed window.
 */
#include "StreamStatistics.h"

#include <algorithm>
#include <cstdio>

#include "MediaTrace.h"

namespace media {

namespace {

constexpr std::int64_t kWindowUs = 1000000;
constexpr std::int64_t kTraceUs = 5000000;

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  // The nearest rank: 60 values at 0.99 give 58.41, so index 58. nth_element puts the right value
  // there without a full sort, but leaves the caller's vector reordered.
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

void StreamStatistics::captured() {
  std::lock_guard<std::mutex> guard(lock_);
  ++totals_.framesCaptured;
}

void StreamStatistics::dropped(std::uint64_t frames) {
  std::lock_guard<std::mutex> guard(lock_);
  totals_.framesDropped += frames;
}

void StreamStatistics::encoded(double encodeMs) {
  std::lock_guard<std::mutex> guard(lock_);
  ++totals_.framesEncoded;
  windowEncodeMs_ += encodeMs;
  ++windowEncoded_;
}

void StreamStatistics::sent(std::size_t payloadBytes, std::size_t packets, std::size_t lost,
                            double captureToSentMs, int width, int height, const char* encoder) {
  std::lock_guard<std::mutex> guard(lock_);
  ++totals_.framesSent;
  // lost has to be a part of packets; a larger value would wrap the unsigned subtraction.
  totals_.packetsSent += packets - lost;
  totals_.packetsLost += lost;
  totals_.width = width;
  totals_.height = height;
  std::snprintf(totals_.encoder, sizeof totals_.encoder, "%s", encoder);
  ++windowFrames_;
  windowBytes_ += payloadBytes;
  windowLatencies_.push_back(captureToSentMs);
  // Buckets are a tenth of a millisecond wide: 12.34 ms goes to bucket 123. Negative times land in
  // the first bucket, times beyond the range in the last.
  const int bucket = std::clamp(static_cast<int>(captureToSentMs * 10), 0, kBuckets - 1);
  ++lifeHistogram_[static_cast<std::size_t>(bucket)];
}

void StreamStatistics::captureEnded(int kind, const char* reason) {
  std::lock_guard<std::mutex> guard(lock_);
  totals_.captureEnded = kind;
  std::snprintf(totals_.captureEndReason, sizeof totals_.captureEndReason, "%s", reason != nullptr ? reason : "");
}

void StreamStatistics::setRunning(bool running) {
  std::lock_guard<std::mutex> guard(lock_);
  totals_.running = running ? 1 : 0;
  // A new run clears the end reason of the one before; stopping leaves it, so the host can still
  // read why the capture ended.
  if (running) {
    totals_.captureEnded = kCaptureEndNone;
    totals_.captureEndReason[0] = '\0';
  }
  if (!running) {
    // MediaStream::stop() has joined the ticking thread by now, so no later tick() would bring the
    // rates down. The counts stay.
    totals_.framesPerSecond = 0;
    totals_.bitrateKbps = 0;
  }
}

void StreamStatistics::tick(std::int64_t nowUs) {
  bool traceNow = false;
  MediaStatistics copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // 0 means that no window has begun: the first call only sets the start times.
    if (windowStartUs_ == 0) {
      windowStartUs_ = lastTraceUs_ = nowUs;
      return;
    }
    const std::int64_t span = nowUs - windowStartUs_;
    if (span < kWindowUs) return;
    // The rates use the window's real length, not a nominal second: 30 frames in 1.2 s are 25 fps.
    const double seconds = static_cast<double>(span) / 1e6;
    totals_.framesPerSecond = static_cast<double>(windowFrames_) / seconds;
    totals_.bitrateKbps = static_cast<double>(windowBytes_) * 8 / 1000 / seconds;
    totals_.encodeMs = windowEncoded_ > 0 ? windowEncodeMs_ / static_cast<double>(windowEncoded_) : 0;
    totals_.latencyMs = percentile(windowLatencies_, 0.5);
    totals_.latencyP99Ms = percentile(windowLatencies_, 0.99);
    windowStartUs_ = nowUs;
    windowFrames_ = windowBytes_ = windowEncoded_ = 0;
    windowEncodeMs_ = 0;
    windowLatencies_.clear();
    if (nowUs - lastTraceUs_ >= kTraceUs) {
      lastTraceUs_ = nowUs;
      traceNow = true;
      // Copied so that the line is written after the lock is released; a slow trace function then
      // does not hold up the threads that count.
      copy = totals_;
    }
  }
  if (traceNow)
    trace(kTraceInfo,
          "StreamStatistics: captured %llu encoded %llu sent %llu dropped %llu, %.1f fps %.0f kbit/s, "
          "encode %.2f ms, capture to sent %.2f ms (p99 %.2f), %dx%d on %s",
          static_cast<unsigned long long>(copy.framesCaptured),
          static_cast<unsigned long long>(copy.framesEncoded),
          static_cast<unsigned long long>(copy.framesSent),
          static_cast<unsigned long long>(copy.framesDropped), copy.framesPerSecond, copy.bitrateKbps,
          copy.encodeMs, copy.latencyMs, copy.latencyP99Ms, copy.width, copy.height, copy.encoder);
}

MediaStatistics StreamStatistics::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return totals_;
}

double StreamStatistics::latencyPercentile(double fraction) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::uint64_t total = 0;
  // tick() does not clear this histogram, so the result covers earlier windows too.
  for (std::uint64_t count : lifeHistogram_) total += count;
  if (total == 0) return 0;
  // The answer is the middle of the bucket where the running count first passes this number: with
  // 100 samples, 0.5 looks for the 51st, and bucket 123 yields 12.35 ms.
  const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
  std::uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += lifeHistogram_[static_cast<std::size_t>(i)];
    if (seen > wanted) return (i + 0.5) / 10.0;
  }
  return kBuckets / 10.0;
}

}  // namespace media
