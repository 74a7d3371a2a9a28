/*
 * Cuts an encoded picture into RTP packets that hold their own header bytes and point into the
 * picture for the payload. packetize() walks the NAL units and gets each packet from addPacket(),
 * which writes the header and moves sequence_ on, so the numbering continues from picture to
 * picture. The frame's data must stay in place until the packets have been sent.
 */
#include "RtpPacketizer.h"

#include <random>

namespace media {

namespace {

constexpr std::size_t kRtpHeader = 12;
constexpr std::size_t kTimeExtension = 16;
constexpr std::uint8_t kFuA = 28;

void putBig16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

void putBig32(std::uint8_t* p, std::uint32_t value) {
  putBig16(p, static_cast<std::uint16_t>(value >> 16));
  putBig16(p + 2, static_cast<std::uint16_t>(value));
}

std::uint32_t randomWord() {
  std::random_device device;
  return device();
}

}  // namespace

// timeOrigin_ stays 0 here, so the same arguments and frames give the same packets.
RtpPacketizer::RtpPacketizer(std::uint32_t ssrc, std::uint16_t firstSequence)
    : ssrc_(ssrc), sequence_(firstSequence) {}

RtpPacketizer::RtpPacketizer()
    : ssrc_(randomWord()), sequence_(static_cast<std::uint16_t>(randomWord())), timeOrigin_(randomWord()) {}

std::uint32_t RtpPacketizer::rtpTime(std::int64_t captureTimeUs) const {
  // One second adds 90,000 ticks. The unsigned sum wraps at 32 bits, as RTP time does.
  return timeOrigin_ + static_cast<std::uint32_t>(static_cast<std::uint64_t>(captureTimeUs) * 9 / 100);
}

RtpPacket& RtpPacketizer::addPacket(std::vector<RtpPacket>& packets, std::uint32_t rtpTimestamp,
                                    bool withTime, std::int64_t captureTimeUs) {
  // The returned reference holds only until the next call, since growing the vector can move its
  // elements.
  packets.emplace_back();
  RtpPacket& packet = packets.back();
  std::uint8_t* h = packet.header;
  h[0] = withTime ? 0x90 : 0x80;  // version 2, no padding, extension bit, no CSRC
  h[1] = kPayloadType;            // marker set later on the last packet
  putBig16(h + 2, sequence_++);
  putBig32(h + 4, rtpTimestamp);
  putBig32(h + 8, ssrc_);
  packet.headerSize = kRtpHeader;
  if (withTime) {
    std::uint8_t* e = h + kRtpHeader;
    e[0] = 0xBE;
    e[1] = 0xDE;
    putBig16(e + 2, 3);
    // The low four bits hold the length minus one, so 7 stands for 8 bytes.
    e[4] = (1 << 4) | 7;
    const auto time = static_cast<std::uint64_t>(captureTimeUs);
    putBig32(e + 5, static_cast<std::uint32_t>(time >> 32));
    putBig32(e + 9, static_cast<std::uint32_t>(time));
    e[13] = e[14] = e[15] = 0;
    packet.headerSize += kTimeExtension;
  }
  return packet;
}

void RtpPacketizer::packetize(const EncodedFrame& frame, std::uint32_t rtpTimestamp,
                              std::vector<RtpPacket>& packets) {
  packets.clear();
  bool first = true;
  for (const NalUnit& nal : frame.nals) {
    if (nal.length == 0 || nal.offset >= frame.size || nal.length > frame.size - nal.offset) continue;
    const std::uint8_t* unit = frame.data + nal.offset;
    // 1172 bytes for the picture's first packet, 1188 for a later one.
    const std::size_t room = kMaxDatagram - kRtpHeader - (first ? kTimeExtension : 0);
    if (nal.length <= room) {
      RtpPacket& packet = addPacket(packets, rtpTimestamp, first, frame.captureTimeUs);
      packet.payload = unit;
      packet.payloadSize = nal.length;
      first = false;
      continue;
    }
    // FU-A: the NAL header's F and NRI go into the indicator, its type into the FU header.
    const std::uint8_t indicator = static_cast<std::uint8_t>((unit[0] & 0xE0) | kFuA);
    const std::uint8_t type = unit[0] & 0x1F;
    std::size_t done = 1;  // the header byte itself is not carried
    // A 3000-byte unit at the start of a picture goes out as 1170, 1186 and 643 bytes, 2999
    // without its header byte. A header byte of 0x65 gives the indicator 0x7C and the FU headers
    // 0x85, 0x05 and 0x45.
    while (done < nal.length) {
      RtpPacket& packet = addPacket(packets, rtpTimestamp, first, frame.captureTimeUs);
      // Taken before the two FU bytes are added to headerSize, hence the 2.
      const std::size_t fragmentRoom = kMaxDatagram - packet.headerSize - 2;
      const std::size_t size = std::min(fragmentRoom, nal.length - done);
      std::uint8_t fuHeader = type;
      if (done == 1) fuHeader |= 0x80;                  // start
      if (done + size == nal.length) fuHeader |= 0x40;  // end
      packet.header[packet.headerSize] = indicator;
      packet.header[packet.headerSize + 1] = fuHeader;
      packet.headerSize += 2;
      packet.payload = unit + done;
      packet.payloadSize = size;
      done += size;
      first = false;
    }
  }
  // Set after the loop, because units with bad ranges are skipped and the last packet is known
  // only now.
  if (!packets.empty()) packets.back().header[1] |= 0x80;
}

}  // namespace media
