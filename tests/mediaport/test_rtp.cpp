// The RTP packetiser, checked against the bytes a receiver expects.
#include <gtest/gtest.h>

#include <vector>

#include "RtpPacketizer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes datagram(const media::RtpPacket& packet) {
  Bytes bytes(packet.header, packet.header + packet.headerSize);
  bytes.insert(bytes.end(), packet.payload, packet.payload + packet.payloadSize);
  return bytes;
}

// An Annex B picture from NAL units, with their table.
struct Picture {
  Bytes bytes;
  media::EncodedFrame frame;
  explicit Picture(const std::vector<Bytes>& units, std::int64_t captureTimeUs) {
    std::vector<media::NalUnit> nals;
    for (const Bytes& unit : units) {
      bytes.insert(bytes.end(), {0, 0, 0, 1});
      nals.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(unit.size())});
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    frame.data = bytes.data();
    frame.size = bytes.size();
    frame.nals = nals;
    frame.captureTimeUs = captureTimeUs;
  }
};

Bytes slice(std::uint8_t header, std::size_t bodyLength) {
  Bytes unit{header};
  for (std::size_t i = 0; i < bodyLength; ++i) unit.push_back(static_cast<std::uint8_t>(i * 7));
  return unit;
}

Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(RtpPacketizer, SmallUnitsAloneLargeOnesAsFuAWithTheTimeOnThePicturesFirstPacket) {
  media::RtpPacketizer packetizer(0x11223344, 0xfffe);  // the sequence number wraps inside
  const Bytes sps{0x67, 0x42, 0x00, 0x1f};
  const Bytes pps{0x68, 0xce, 0x3c, 0x80};
  const Bytes idr = slice(0x65, 2400);
  Picture picture({sps, pps, idr}, 0x0000000102030405);
  std::vector<media::RtpPacket> packets;
  packetizer.packetize(picture.frame, 0xa0b0c0d0, packets);
  ASSERT_EQ(packets.size(), 5u);

  const Bytes first = {
      0x90, 0x60, 0xff, 0xfe,  // V=2, X=1; PT 96, no marker; sequence 0xfffe
      0xa0, 0xb0, 0xc0, 0xd0,  // timestamp
      0x11, 0x22, 0x33, 0x44,  // SSRC
      0xbe, 0xde, 0x00, 0x03,  // one-byte extensions, 3 words
      0x17, 0x00, 0x00, 0x00,  // ID 1, L 7: capture time 0x0000000102030405 big-endian ...
      0x01, 0x02, 0x03, 0x04,
      0x05, 0x00, 0x00, 0x00,  // ... then 3 bytes of padding
      0x67, 0x42, 0x00, 0x1f,  // the SPS as a single NAL unit
  };
  EXPECT_EQ(datagram(packets[0]), first);
  const Bytes second = {
      0x80, 0x60, 0xff, 0xff,  // no extension on later packets
      0xa0, 0xb0, 0xc0, 0xd0, 0x11, 0x22, 0x33, 0x44,
      0x68, 0xce, 0x3c, 0x80,  // the PPS
  };
  EXPECT_EQ(datagram(packets[1]), second);
  // The IDR slice: 2400 bytes after its header, 1186 per 1200-byte datagram.
  const Bytes fuStart = {
      0x80, 0x60, 0x00, 0x00,  // the sequence number wrapped to 0
      0xa0, 0xb0, 0xc0, 0xd0, 0x11, 0x22, 0x33, 0x44,
      0x7c,  // FU indicator: F 0, NRI 3 (from 0x65), type 28
      0x85,  // FU header: start, type 5
  };
  EXPECT_EQ(datagram(packets[2]), concat(fuStart, Bytes(idr.begin() + 1, idr.begin() + 1187)));
  const Bytes fuMiddle = {0x80, 0x60, 0x00, 0x01, 0xa0, 0xb0, 0xc0, 0xd0, 0x11, 0x22, 0x33, 0x44,
                          0x7c, 0x05};  // neither start nor end
  EXPECT_EQ(datagram(packets[3]), concat(fuMiddle, Bytes(idr.begin() + 1187, idr.begin() + 2373)));
  const Bytes fuEnd = {0x80, 0xe0, 0x00, 0x02,  // marker: the picture's last packet
                       0xa0, 0xb0, 0xc0, 0xd0, 0x11, 0x22, 0x33, 0x44,
                       0x7c, 0x45};  // end, type 5
  EXPECT_EQ(datagram(packets[4]), concat(fuEnd, Bytes(idr.begin() + 2373, idr.end())));
  EXPECT_EQ(datagram(packets[2]).size(), 1200u);
  EXPECT_EQ(packetizer.nextSequence(), 3);
}

TEST(RtpPacketizer, EdgesOfTheDatagramSize) {
  struct Case {
    const char* what;
    std::size_t bodyLength;         // bytes after the NAL header
    std::vector<std::size_t> sizes; // datagram sizes expected
  };
  // A first packet has 1200 - 12 - 16 = 1172 bytes of room: a 1172-byte unit fits alone,
  // one byte more goes as FU-A with 1170 bytes of it in the first fragment.
  const Case cases[] = {
      {"fits exactly", 1171, {1200}},
      {"one byte over", 1172, {1200, 12 + 2 + 2}},
      {"single byte unit", 0, {12 + 16 + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    media::RtpPacketizer packetizer(1, 100);
    Picture picture({slice(0x41, c.bodyLength)}, 7);
    std::vector<media::RtpPacket> packets;
    packetizer.packetize(picture.frame, 0, packets);
    ASSERT_EQ(packets.size(), c.sizes.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Bytes bytes = datagram(packets[i]);
      EXPECT_EQ(bytes.size(), c.sizes[i]);
      EXPECT_EQ((bytes[0] & 0x10) != 0, i == 0) << "extension only on the first packet";
      EXPECT_EQ((bytes[1] & 0x80) != 0, i + 1 == packets.size()) << "marker only on the last";
    }
    if (packets.size() == 2) {
      EXPECT_EQ(packets[0].header[28], 0x5c);  // FU indicator: NRI 2 of 0x41, type 28
      EXPECT_EQ(packets[0].header[29], 0x81);  // start, type 1
      EXPECT_EQ(packets[1].header[13], 0x41);  // end, type 1
    }
  }
}

TEST(RtpPacketizer, UnitsOutsideThePictureAreSkipped) {
  media::RtpPacketizer packetizer(1, 0);
  Picture picture({slice(0x41, 10)}, 0);
  picture.frame.nals.push_back({static_cast<std::uint32_t>(picture.bytes.size()), 5});  // past the end
  picture.frame.nals.push_back({4, 0xffffffffu});                                        // too long
  std::vector<media::RtpPacket> packets;
  packetizer.packetize(picture.frame, 0, packets);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].payloadSize, 11u);
  EXPECT_NE(packets[0].header[1] & 0x80, 0);
  // A picture with no usable unit gives no packet.
  picture.frame.nals.erase(picture.frame.nals.begin());
  packetizer.packetize(picture.frame, 0, packets);
  EXPECT_TRUE(packets.empty());
}

}  // namespace
