#pragma once
// Latencies in bins of 100 microseconds up to 2 seconds, and one bin above: percentiles of
// any number of samples in fixed memory.
#include <array>
#include <cstdint>

namespace boxemu {

class LatencyHistogram {
 public:
  static constexpr std::int64_t kBinMicros = 100;
  static constexpr std::size_t kBins = 20000;  // 2 s

  // A negative latency (clocks of two machines) counts in the lowest bin.
  void add(std::int64_t micros);
  void clear();
  std::uint64_t count() const { return count_; }
  // The upper edge of the bin that holds the p-th fraction (0 < p <= 1) of the samples, in
  // milliseconds; 0 without samples. The overflow bin reads as the largest sample.
  double percentileMillis(double p) const;
  double maxMillis() const { return static_cast<double>(max_) / 1000.0; }

 private:
  std::array<std::uint32_t, kBins + 1> bins_{};
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

}  // namespace boxemu
