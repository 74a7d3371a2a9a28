#pragma once
// Turns the RTP payloads of an H.264 stream (packetization mode 1) back into access units in
// Annex B form (00 00 00 01 before every NAL unit), one per RTP timestamp.
//
// Payloads it reads (first byte: F(1) NRI(2) type(5)):
//   type 1-23  a single NAL unit, copied as it is
//   type 24    STAP-A: [size(16) NAL]... (the stream here never sends it; other senders do)
//   type 28    FU-A: indicator (F NRI 28), FU header S(1) E(1) R(1) type(5), then a fragment;
//              the NAL header is rebuilt from the indicator's F/NRI and the FU header's type
// Anything else (STAP-B, MTAP, FU-B, reserved types) is counted and skipped.
//
// An access unit ends at the packet with the marker bit, or when a packet with another
// timestamp arrives (its marker was lost). Loss makes the unit it falls into "damaged"; a NAL
// unit that lost a fragment is left out whole, since a cut slice is worse than none.
//
// Memory: one buffer, never larger than `maxAccessUnitBytes`. A unit that would grow past it
// (a hostile or broken sender) is given up: its packets are dropped until the next timestamp
// and it is delivered empty and damaged, so the buffer stays bounded whatever arrives.
//
// Not thread-safe: one thread pushes, and the sink runs on it inside push() and flush().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "boxemu/RtpPacket.h"

namespace boxemu {

struct AccessUnit {
  const std::uint8_t* data = nullptr;  // Annex B; valid only during the sink call
  std::size_t size = 0;
  std::uint32_t rtpTimestamp = 0;
  std::optional<std::int64_t> captureMicros;
  bool complete = false;       // no loss inside and closed by its marker
  bool keyFrame = false;       // holds a whole IDR slice (NAL type 5)
  bool parameterSets = false;  // holds an SPS (7) and a PPS (8)
  bool oversized = false;      // given up for growing past the bound
};

class H264Depacketizer {
 public:
  using Sink = std::function<void(const AccessUnit&)>;
  static constexpr std::size_t kDefaultMaxAccessUnitBytes = 8u << 20;

  explicit H264Depacketizer(Sink sink, std::size_t maxAccessUnitBytes = kDefaultMaxAccessUnitBytes);

  // One packet in arrival order (late ones already dropped); `lossBefore`: packets are
  // missing right before this one.
  void push(const RtpPacket& packet, bool lossBefore);
  // Delivers the open access unit, if any (at the end of a stream).
  void flush();
  // Forgets the open access unit without delivering it (a new stream begins).
  void reset();

  std::uint64_t skippedPackets() const { return skippedPackets_; }  // unsupported payload types
  std::uint64_t malformedPackets() const { return malformedPackets_; }
  std::uint64_t oversizedUnits() const { return oversizedUnits_; }
  std::size_t capacity() const { return unit_.capacity(); }

 private:
  void begin(const RtpPacket& packet);
  void finish(bool markerSeen);
  bool append(const std::uint8_t* data, std::size_t size);  // false: over the bound
  bool appendNal(const std::uint8_t* nal, std::size_t size);
  void noteNalType(std::uint8_t type);
  void dropOpenFragment();

  Sink sink_;
  const std::size_t maxBytes_;
  std::vector<std::uint8_t> unit_;
  bool open_ = false;
  std::uint32_t timestamp_ = 0;
  std::optional<std::int64_t> captureMicros_;
  bool damaged_ = false;
  bool overflowed_ = false;
  bool keyFrame_ = false;
  bool sps_ = false;
  bool pps_ = false;
  bool fragmentOpen_ = false;      // inside a FU-A whose end has not arrived
  std::size_t fragmentStart_ = 0;  // where its start code begins in unit_
  std::uint8_t fragmentType_ = 0;  // its NAL type, noted once it is whole
  std::uint64_t skippedPackets_ = 0;
  std::uint64_t malformedPackets_ = 0;
  std::uint64_t oversizedUnits_ = 0;
};

}  // namespace boxemu
