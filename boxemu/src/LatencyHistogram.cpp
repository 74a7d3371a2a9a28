/*
 * Counts latencies in bins of equal width, so memory stays fixed however many are added, and
 * percentiles are read by summing the bins upwards.
 */
#include "boxemu/LatencyHistogram.h"

#include <cmath>

namespace boxemu {

void LatencyHistogram::add(std::int64_t micros) {
  if (micros < 0) micros = 0;
  const std::size_t bin = static_cast<std::size_t>(micros / kBinMicros);
  // Index kBins is an extra slot for values beyond the last bin.
  ++bins_[bin < kBins ? bin : kBins];
  ++count_;
  if (micros > max_) max_ = micros;
}

void LatencyHistogram::clear() { *this = LatencyHistogram(); }

double LatencyHistogram::percentileMillis(double p) const {
  if (count_ == 0) return 0.0;
  const std::uint64_t wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
  std::uint64_t seen = 0;
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    seen += bins_[bin];
    if (seen >= wanted && seen > 0) {
      const double edge = static_cast<double>((bin + 1) * kBinMicros) / 1000.0;
      // A bin's upper edge can lie above every sample, so the maximum caps it.
      return edge < maxMillis() ? edge : maxMillis();
    }
  }
  return maxMillis();
}

}  // namespace boxemu
