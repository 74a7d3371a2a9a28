#pragma once
// RTP for H.264 (RFC 6184, packetization mode 1): each NAL unit that fits goes in one packet of
// its own, a larger one is cut into FU-A fragments; no aggregation. Payload type 96, a 90 kHz
// clock shared by the packets of a picture, the marker bit on a picture's last packet, a random
// first sequence number and SSRC. Every datagram is at most kMaxDatagram bytes.
//
// The first packet of each picture carries the capture time in a one-byte-form header
// extension (RFC 8285):
//
//   0                   1                   2                   3
//   +---------------+---------------+---------------+---------------+
//   |      0xBE     |      0xDE     |  length = 3 (32-bit words)    |
//   +---------------+---------------+---------------+---------------+
//   | ID=1  | L=7   |  capture time, microseconds on CLOCK_MONOTONIC, |
//   +---------------+  64-bit big-endian ...                        |
//   |                               +-------------------------------+
//   |  ... (8 bytes in all)         | 0 (padding)   |   0   |   0   |
//   +---------------+---------------+---------------+---------------+
//
// Ours rather than libavformat's RTP muxer: bench_rtp_packetizers puts a 1080p picture on the
// wire in about half the muxer's time (one sendmmsg per picture, no copy), and the muxer has no
// way to add the capture-time extension.
//
// Packets are laid out without copying the picture: each one is a header of its own (RTP
// header, extension, FU bytes) and a slice of the picture's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Encoder.h"

namespace media {

struct RtpPacket {
  static constexpr std::size_t kHeaderCapacity = 12 + 16 + 2;
  std::uint8_t header[kHeaderCapacity];
  std::size_t headerSize = 0;
  const std::uint8_t* payload = nullptr;  // into the picture
  std::size_t payloadSize = 0;
};

class RtpPacketizer {
 public:
  static constexpr std::size_t kMaxDatagram = 1200;
  static constexpr std::uint8_t kPayloadType = 96;

  RtpPacketizer(std::uint32_t ssrc, std::uint16_t firstSequence);
  // An SSRC and first sequence number drawn at random.
  RtpPacketizer();

  // The packets of `frame` in sending order, into `packets` (cleared first, its capacity kept).
  void packetize(const EncodedFrame& frame, std::uint32_t rtpTimestamp, std::vector<RtpPacket>& packets);

  // The 90 kHz RTP time of a capture time, from a random origin of this stream.
  std::uint32_t rtpTime(std::int64_t captureTimeUs) const;

  std::uint32_t ssrc() const { return ssrc_; }
  std::uint16_t nextSequence() const { return sequence_; }

 private:
  RtpPacket& addPacket(std::vector<RtpPacket>& packets, std::uint32_t rtpTimestamp, bool withTime,
                       std::int64_t captureTimeUs);

  std::uint32_t ssrc_;
  std::uint16_t sequence_;
  std::uint32_t timeOrigin_ = 0;
};

}  // namespace media
