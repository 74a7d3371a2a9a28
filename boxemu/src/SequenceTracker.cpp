#include "boxemu/SequenceTracker.h"

namespace boxemu {

SequenceTracker::Verdict SequenceTracker::accept(std::uint16_t sequence) {
  lastGap_ = 0;
  if (!started_) {
    started_ = true;
    expected_ = static_cast<std::uint16_t>(sequence + 1);
    ++received_;
    return Verdict::First;
  }
  // Distance from the expected number in modulo-2^16 arithmetic: 0 is in order, small
  // positive a gap, the upper half of the circle lies behind.
  const std::uint16_t ahead = static_cast<std::uint16_t>(sequence - expected_);
  if (ahead >= 0x8000) {
    ++late_;
    return Verdict::Late;
  }
  expected_ = static_cast<std::uint16_t>(sequence + 1);
  ++received_;
  if (ahead == 0) return Verdict::InOrder;
  if (ahead > kMaxGap) {
    ++jumps_;
    return Verdict::Jump;
  }
  lastGap_ = ahead;
  lost_ += ahead;
  return Verdict::Gap;
}

}  // namespace boxemu
