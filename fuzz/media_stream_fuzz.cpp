// The box's reading of a media stream from any sender: the input is a run of datagrams, each
// a 16-bit big-endian length and its bytes. Each goes through the RTP reader, the sequence
// check and the reassembly as the receiver does it; the payload the reader finds lies inside
// the datagram, and every access unit stays within the bound and is made of start codes.
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/RtpPacket.h"
#include "boxemu/SequenceTracker.h"

namespace {

constexpr std::size_t kBound = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t units = 0;
  boxemu::H264Depacketizer depacketizer(
      [&](const boxemu::AccessUnit& unit) {
        ++units;
        FUZZ_CHECK(unit.size <= kBound, "an access unit within the bound");
        static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
        if (unit.size != 0) FUZZ_CHECK(unit.size > 4 && std::memcmp(unit.data, kStartCode, 4) == 0, "a start code first");
      },
      kBound);
  boxemu::SequenceTracker sequence;
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    at += 2;
    // Copied, so that a read past the datagram's end is caught by the sanitizer.
    const std::vector<std::uint8_t> datagram(data + at, data + at + length);
    at += length;
    boxemu::RtpPacket packet;
    if (boxemu::parseRtp(datagram.data(), datagram.size(), packet) != boxemu::RtpError::None) continue;
    FUZZ_CHECK(packet.payload >= datagram.data() &&
                   packet.payload + packet.payloadSize <= datagram.data() + datagram.size(),
               "the payload inside the datagram");
    const auto verdict = sequence.accept(packet.sequence);
    if (verdict == boxemu::SequenceTracker::Verdict::Late) continue;
    depacketizer.push(packet, verdict == boxemu::SequenceTracker::Verdict::Gap ||
                                  verdict == boxemu::SequenceTracker::Verdict::Jump);
  }
  depacketizer.flush();
  FUZZ_CHECK(depacketizer.capacity() <= kBound, "the buffer within the bound");
  return 0;
}
