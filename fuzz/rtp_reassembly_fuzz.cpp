// The box emulator's reading of the media stream, as its receiver does it datagram by
// datagram: the RTP header, the sequence numbers and the reassembly of access units, on
// arbitrary datagrams. The input is a list of datagrams, each behind its length (16 bits,
// big-endian); the last one takes what is left. The reassembly is bounded at 64 KiB here, so
// that oversized units are reached. Besides what the sanitizers catch, it checks that a
// parsed payload lies inside its datagram, that no unit and no buffer outgrows the bound, and
// that every unit delivered is Annex B.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/RtpPacket.h"
#include "boxemu/SequenceTracker.h"

namespace {

constexpr std::size_t kBound = 64 * 1024;
constexpr std::uint8_t kPayloadType = 96;

void checkUnit(const boxemu::AccessUnit& unit) {
  FUZZ_CHECK(unit.size <= kBound, "a unit stays inside the bound");
  FUZZ_CHECK(unit.size == 0 || unit.data != nullptr, "a unit with bytes has them");
  if (unit.oversized) FUZZ_CHECK(unit.size == 0 && !unit.complete, "a unit given up is empty and damaged");
  if (unit.size > 0) {
    FUZZ_CHECK(unit.size >= 5 && std::memcmp(unit.data, "\x00\x00\x00\x01", 4) == 0, "a unit begins with a start code");
    // Touch every byte, so that a unit pointing at freed or foreign memory is caught.
    unsigned sum = 0;
    for (std::size_t i = 0; i < unit.size; ++i) sum += unit.data[i];
    (void)sum;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boxemu::H264Depacketizer depacketizer(&checkUnit, kBound);
  boxemu::SequenceTracker sequence;
  bool latched = false;
  std::uint32_t ssrc = 0;
  std::size_t offset = 0;
  while (offset < size) {
    std::size_t length = size - offset;
    if (length >= 2) {
      const std::size_t declared = std::size_t{data[offset]} << 8 | data[offset + 1];
      offset += 2;
      length = std::min(declared, size - offset);
    } else {
      offset = size;
      length = 0;
    }
    // Each datagram in a buffer of its own size, as the socket would give it.
    std::vector<std::uint8_t> datagram(data + offset, data + offset + length);
    offset += length;
    boxemu::RtpPacket packet;
    if (boxemu::parseRtp(datagram.data(), datagram.size(), packet) != boxemu::RtpError::None) continue;
    if (packet.payloadSize > 0) {
      FUZZ_CHECK(packet.payload >= datagram.data() &&
                     packet.payload + packet.payloadSize <= datagram.data() + datagram.size(),
                 "the payload lies inside its datagram");
    }
    if (packet.payloadType != kPayloadType) continue;
    if (!latched || packet.ssrc != ssrc) {
      // Another source: a new stream, as the receiver takes over a sender gone silent.
      if (latched) depacketizer.flush();
      latched = true;
      ssrc = packet.ssrc;
      sequence.reset();
      depacketizer.reset();
    }
    const auto order = sequence.accept(packet.sequence);
    if (order == boxemu::SequenceTracker::Verdict::Late) continue;
    const bool lossBefore =
        order == boxemu::SequenceTracker::Verdict::Gap || order == boxemu::SequenceTracker::Verdict::Jump;
    depacketizer.push(packet, lossBefore);
    FUZZ_CHECK(depacketizer.capacity() <= kBound, "the reassembly buffer stays inside the bound");
  }
  depacketizer.flush();
  return 0;
}
