/*
 * Parses one RTP datagram into header fields, an optional capture time and a payload range.
 * parseRtp moves an offset past the fixed header, the CSRC list and the extension, checking each
 * against the size before reading it, then takes the padding off the end. Nothing is copied: the
 * payload points into the caller's datagram and is valid only as long as that buffer.
 */
#include "boxemu/RtpPacket.h"

namespace boxemu {

namespace {

constexpr std::size_t kFixedHeader = 12;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the elements of a one-byte extension; false when one runs past the end.
bool readOneByteElements(const std::uint8_t* data, std::size_t size, RtpPacket& packet) {
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t head = data[at];
    if (head == 0) {  // padding between elements
      ++at;
      continue;
    }
    const std::uint8_t id = head >> 4;
    if (id == 15) return true;  // reserved: stop reading, the rest is not ours to interpret
    // The low four bits hold the length less one: a head of 0x27 means id 2 with 8 bytes of data.
    const std::size_t length = (head & 0x0F) + 1u;
    if (at + 1 + length > size) return false;
    if (id == kCaptureTimeExtensionId && length == 8) {
      std::uint64_t micros = 0;
      for (std::size_t i = 0; i < 8; ++i) micros = (micros << 8) | data[at + 1 + i];
      packet.captureMicros = static_cast<std::int64_t>(micros);
    }
    at += 1 + length;
  }
  return true;
}

}  // namespace

const char* rtpErrorText(RtpError error) {
  switch (error) {
    case RtpError::None: return "no error";
    case RtpError::TooShort: return "shorter than its header says";
    case RtpError::BadVersion: return "not RTP version 2";
    case RtpError::BadPadding: return "bad padding count";
    case RtpError::BadExtension: return "bad header extension";
  }
  return "unknown";
}

RtpError parseRtp(const std::uint8_t* datagram, std::size_t size, RtpPacket& packet) {
  if (datagram == nullptr || size < kFixedHeader) return RtpError::TooShort;
  const std::uint8_t first = datagram[0];
  if ((first >> 6) != 2) return RtpError::BadVersion;
  const bool padding = (first & 0x20) != 0;
  const bool extension = (first & 0x10) != 0;
  const std::size_t csrcCount = first & 0x0F;
  // Cleared only after the first checks, so TooShort for a tiny datagram or BadVersion leaves the
  // caller's packet untouched, while later errors leave it partly filled.
  packet = RtpPacket{};
  packet.marker = (datagram[1] & 0x80) != 0;
  packet.payloadType = datagram[1] & 0x7F;
  packet.sequence = be16(datagram + 2);
  packet.timestamp = be32(datagram + 4);
  packet.ssrc = be32(datagram + 8);

  std::size_t at = kFixedHeader + 4 * csrcCount;
  if (at > size) return RtpError::TooShort;
  if (extension) {
    if (size - at < 4) return RtpError::TooShort;
    const std::uint16_t profile = be16(datagram + at);
    const std::size_t words = be16(datagram + at + 2);
    at += 4;
    // Compares whole words left: 10 remaining bytes hold 2, so a claim of 3 is refused. The
    // subtraction cannot wrap, as at was checked against size.
    if ((size - at) / 4 < words) return RtpError::TooShort;
    if (profile == kOneByteExtensionProfile && !readOneByteElements(datagram + at, 4 * words, packet))
      return RtpError::BadExtension;
    at += 4 * words;
  }
  std::size_t end = size;
  if (padding) {
    const std::size_t count = datagram[size - 1];
    // The count includes its own byte, so zero is invalid. With size 100, at 12 and a last byte of
    // 4, the payload is bytes 12 to 95; a count equal to all that remains leaves it empty.
    if (count == 0 || count > size - at) return RtpError::BadPadding;
    end -= count;
  }
  packet.payload = datagram + at;
  packet.payloadSize = end - at;
  return RtpError::None;
}

}  // namespace boxemu
