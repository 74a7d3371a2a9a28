#pragma once
// One RTP datagram as the box reads it (RTP version 2, no CSRC use beyond skipping them).
//
//   0                   1                   2                   3
//   |V=2|P|X| CC  |M|     PT      |        sequence number        |
//   |                           timestamp                           |
//   |                             SSRC                              |
//   |            CSRC list (CC words, skipped)                      |
//   | profile (0xBEDE one-byte form) |      length (32-bit words)   |   when X
//   | elements: ID(4) L(4) then L+1 data bytes; 0 bytes pad ...     |
//   |                    payload ... [padding, last byte = count]   |
//
// The sender puts the picture's capture time in the first packet of each picture as the
// one-byte extension element with ID 1 and 8 data bytes: microseconds on CLOCK_MONOTONIC,
// big-endian. Every other element and every other extension profile is skipped.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace boxemu {

constexpr std::uint8_t kCaptureTimeExtensionId = 1;
constexpr std::uint16_t kOneByteExtensionProfile = 0xBEDE;

struct RtpPacket {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::optional<std::int64_t> captureMicros;  // the capture-time element, when present
  const std::uint8_t* payload = nullptr;       // points into the datagram given to parse
  std::size_t payloadSize = 0;
};

enum class RtpError {
  None,
  TooShort,      // shorter than its header, CSRC list or extension says
  BadVersion,    // not version 2
  BadPadding,    // a padding count larger than what follows the header
  BadExtension,  // a one-byte element running past the extension
};
const char* rtpErrorText(RtpError error);

// Reads `datagram` (not copied: the packet's payload points into it). Never reads past
// `size`; a malformed datagram gives its error and leaves `packet` unspecified.
RtpError parseRtp(const std::uint8_t* datagram, std::size_t size, RtpPacket& packet);

}  // namespace boxemu
