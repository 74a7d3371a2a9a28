// The box's reading of a media stream from any sender, as its receiver does it datagram by
// datagram: the RTP reader, the sender's SSRC, the sequence check and the reassembly of access
// units. The input is a run of datagrams, each a 16-bit big-endian length and its bytes; the
// reassembly is bounded at 4 KiB here, so that oversized units are reached. Besides what the
// sanitizers catch, it checks that the payload the reader finds lies inside the datagram, that
// no unit and no buffer outgrows the bound, and that every access unit is made of start codes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/RtpPacket.h"
#include "boxemu/SequenceTracker.h"

namespace {

constexpr std::size_t kBound = 4096;
constexpr std::uint8_t kPayloadType = 96;

void checkUnit(const boxemu::AccessUnit& unit) {
  FUZZ_CHECK(unit.size <= kBound, "an access unit within the bound");
  FUZZ_CHECK(unit.size == 0 || unit.data != nullptr, "a unit with bytes has them");
  if (unit.oversized) FUZZ_CHECK(unit.size == 0 && !unit.complete, "a unit given up is empty and damaged");
  if (unit.size == 0) return;
  static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
  FUZZ_CHECK(unit.size > 4 && std::memcmp(unit.data, kStartCode, 4) == 0, "a start code first");
  // Every byte read, so that a unit pointing at freed or foreign memory is caught.
  unsigned sum = 0;
  for (std::size_t i = 0; i < unit.size; ++i) sum += unit.data[i];
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boxemu::H264Depacketizer depacketizer(&checkUnit, kBound);
  boxemu::SequenceTracker sequence;
  bool latched = false;
  std::uint32_t ssrc = 0;
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    at += 2;
    // Copied, so that a read past the datagram's end is caught by the sanitizer.
    const std::vector<std::uint8_t> datagram(data + at, data + at + length);
    at += length;
    boxemu::RtpPacket packet;
    if (boxemu::parseRtp(datagram.data(), datagram.size(), packet) != boxemu::RtpError::None) continue;
    FUZZ_CHECK(packet.payloadSize == 0 || (packet.payload >= datagram.data() &&
                                           packet.payload + packet.payloadSize <= datagram.data() + datagram.size()),
               "the payload inside the datagram");
    if (packet.payloadType != kPayloadType) continue;
    if (!latched || packet.ssrc != ssrc) {
      // Another source: a new stream, as the receiver takes over from a sender gone silent.
      if (latched) depacketizer.flush();
      latched = true;
      ssrc = packet.ssrc;
      sequence.reset();
      depacketizer.reset();
    }
    const auto verdict = sequence.accept(packet.sequence);
    if (verdict == boxemu::SequenceTracker::Verdict::Late) continue;
    depacketizer.push(packet, verdict == boxemu::SequenceTracker::Verdict::Gap ||
                                  verdict == boxemu::SequenceTracker::Verdict::Jump);
    FUZZ_CHECK(depacketizer.capacity() <= kBound, "the buffer within the bound");
  }
  depacketizer.flush();
  return 0;
}
