#pragma once
// Follows the 16-bit RTP sequence numbers of one stream: what arrived in order, what is
// missing, what came late or twice. Late packets are not used (the pictures they belonged to
// have gone on), so every packet that is missing when its successor arrives counts as lost.
#include <cstdint>

namespace boxemu {

class SequenceTracker {
 public:
  enum class Verdict {
    First,     // the stream's first packet
    InOrder,   // the one expected
    Gap,       // newer than expected: `lastGap()` packets are missing before it
    Jump,      // far ahead (more than kMaxGap): a restarted sender; counted, not as loss
    Late,      // older than expected (reordered or repeated): to be dropped
  };
  static constexpr std::uint16_t kMaxGap = 3000;

  Verdict accept(std::uint16_t sequence);
  void reset() { *this = SequenceTracker(); }

  std::uint64_t received() const { return received_; }  // First, InOrder, Gap and Jump
  std::uint64_t lost() const { return lost_; }
  std::uint64_t late() const { return late_; }
  std::uint64_t jumps() const { return jumps_; }
  std::uint16_t lastGap() const { return lastGap_; }

 private:
  bool started_ = false;
  std::uint16_t expected_ = 0;
  std::uint16_t lastGap_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t jumps_ = 0;
};

}  // namespace boxemu
