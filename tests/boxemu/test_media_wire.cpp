// The box's reading of the media stream, piece by piece, against datagrams written out byte
// by byte here: the RTP header and the capture-time extension, the reassembly of pictures from
// single NAL units, STAP-A and FU-A, what loss and a hostile sender do to it, the sequence
// numbers, and the frame number of the sender's test pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "boxemu/FrameNumberReader.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/LatencyHistogram.h"
#include "boxemu/RtpPacket.h"
#include "boxemu/SequenceTracker.h"

namespace {

using boxemu::AccessUnit;
using boxemu::H264Depacketizer;
using boxemu::RtpError;
using boxemu::RtpPacket;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RtpPacket, ReadsTheHeaderAndTheCaptureTimeOfTheFirstPacketOfAPicture) {
  const Bytes datagram = {
      0x90,                    // V=2, P=0, X=1, CC=0
      0x60,                    // M=0, PT=96
      0x12, 0x34,              // sequence 0x1234
      0x00, 0x01, 0xE2, 0x40,  // timestamp 123456
      0xDE, 0xAD, 0xBE, 0xEF,  // SSRC
      0xBE, 0xDE, 0x00, 0x03,  // one-byte extension profile, 3 words
      0x17,                    // element ID 1, L=7: 8 data bytes
      0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,  // capture time 0x0000000102030405 us
      0x00, 0x00, 0x00,        // padding to the word
      0x7C, 0x85, 0xAA,        // payload: FU-A start of an IDR
  };
  RtpPacket packet;
  ASSERT_EQ(boxemu::parseRtp(datagram.data(), datagram.size(), packet), RtpError::None);
  EXPECT_FALSE(packet.marker);
  EXPECT_EQ(packet.payloadType, 96);
  EXPECT_EQ(packet.sequence, 0x1234);
  EXPECT_EQ(packet.timestamp, 123456u);
  EXPECT_EQ(packet.ssrc, 0xDEADBEEFu);
  ASSERT_TRUE(packet.captureMicros);
  EXPECT_EQ(*packet.captureMicros, 0x0000000102030405);
  ASSERT_EQ(packet.payloadSize, 3u);
  EXPECT_EQ(Bytes(packet.payload, packet.payload + 3), (Bytes{0x7C, 0x85, 0xAA}));
}

TEST(RtpPacket, SkipsWhatItDoesNotUseAndRefusesWhatRunsPastTheEnd) {
  struct Case {
    const char* what;
    Bytes datagram;
    RtpError error;
    std::size_t payloadSize;
    std::optional<std::int64_t> capture;
  };
  const Bytes fixed = {0x80, 0xE0, 0x00, 0x01, 0, 0, 0, 9, 0, 0, 0, 7};  // V2, M=1 PT96, seq 1
  const std::vector<Case> cases = {
      {"no extension, marker set", concat({fixed, {0x65, 1, 2}}), RtpError::None, 3, std::nullopt},
      {"two CSRCs skipped", concat({{0x82, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {1, 1, 1, 1, 2, 2, 2, 2}, {0x65}}),
       RtpError::None, 1, std::nullopt},
      {"another extension profile skipped", concat({{0x90, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7},
                                                    {0x10, 0x00, 0x00, 0x01, 0x17, 0x00, 0x00, 0x00}, {0x65}}),
       RtpError::None, 1, std::nullopt},
      {"another element (ID 2) before the capture time",
       concat({{0x90, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0xBE, 0xDE, 0x00, 0x04},  // 4 words
               {0x21, 0xAA, 0xBB},                                  // ID 2, 2 bytes
               {0x17, 0, 0, 0, 0, 0, 0, 0x03, 0xE8},                // ID 1: 1000 us
               {0x00, 0x00, 0x00, 0x00},                            // padding
               {0x65}}),
       RtpError::None, 1, 1000},
      {"padding of 2 bytes", concat({{0xA0, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0x65, 1, 0, 2}}), RtpError::None, 2,
       std::nullopt},
      {"11 bytes", Bytes(fixed.begin(), fixed.end() - 1), RtpError::TooShort, 0, std::nullopt},
      {"version 1", concat({{0x40, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0x65}}), RtpError::BadVersion, 0,
       std::nullopt},
      {"15 CSRCs announced, one there", concat({{0x8F, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {1, 1, 1, 1}}),
       RtpError::TooShort, 0, std::nullopt},
      {"extension of 0xFFFF words", concat({{0x90, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0xBE, 0xDE, 0xFF, 0xFF}}),
       RtpError::TooShort, 0, std::nullopt},
      {"element running past the extension",
       concat({{0x90, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0xBE, 0xDE, 0x00, 0x01}, {0x17, 0, 0, 0}, {0x65}}),
       RtpError::BadExtension, 0, std::nullopt},
      {"padding count past the header", concat({{0xA0, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0x65, 0x09}}),
       RtpError::BadPadding, 0, std::nullopt},
      {"padding count 0", concat({{0xA0, 0xE0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, {0x65, 0x00}}), RtpError::BadPadding,
       0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtpPacket packet;
    ASSERT_EQ(boxemu::parseRtp(c.datagram.data(), c.datagram.size(), packet), c.error);
    if (c.error != RtpError::None) continue;
    EXPECT_EQ(packet.payloadSize, c.payloadSize);
    EXPECT_EQ(packet.captureMicros, c.capture);
  }
  RtpPacket packet;
  EXPECT_EQ(boxemu::parseRtp(nullptr, 0, packet), RtpError::TooShort);
}

// The access units a depacketiser delivered, copied out of the sink.
struct Delivered {
  Bytes bytes;
  AccessUnit unit;
};

class Depacketizer : public ::testing::Test {
 protected:
  explicit Depacketizer(std::size_t bound = H264Depacketizer::kDefaultMaxAccessUnitBytes)
      : depacketizer_([this](const AccessUnit& unit) { units_.push_back({Bytes(unit.data, unit.data + unit.size), unit}); },
                      bound) {}
  // One packet with this payload; `timestamp` and the marker as given.
  void push(const Bytes& payload, std::uint32_t timestamp, bool marker, bool lossBefore = false,
            std::optional<std::int64_t> capture = std::nullopt) {
    RtpPacket packet;
    packet.payloadType = 96;
    packet.timestamp = timestamp;
    packet.marker = marker;
    packet.captureMicros = capture;
    packet.payload = payload.data();
    packet.payloadSize = payload.size();
    depacketizer_.push(packet, lossBefore);
  }
  H264Depacketizer depacketizer_;
  std::vector<Delivered> units_;
};

TEST_F(Depacketizer, RebuildsAKeyFrameFromSingleUnitsAndThreeFragments) {
  push({0x67, 0x42, 0xC0, 0x1E}, 9000, false, false, 777);  // SPS, with the capture time
  push({0x68, 0xCE, 0x3C, 0x80}, 9000, false);              // PPS
  push({0x7C, 0x85, 0x88, 0x84}, 9000, false);  // FU-A: indicator F0 NRI3 type 28; S, type 5
  push({0x7C, 0x05, 0x21, 0x22}, 9000, false);  // FU-A middle
  push({0x7C, 0x45, 0x23}, 9000, true);         // FU-A end, marker
  ASSERT_EQ(units_.size(), 1u);
  EXPECT_EQ(units_[0].bytes, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E,     // SPS
                                    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,     // PPS
                                    0, 0, 0, 1, 0x65, 0x88, 0x84,           // IDR header 0x65 = 0x60 | 5
                                    0x21, 0x22, 0x23}));                    // the other fragments
  EXPECT_TRUE(units_[0].unit.complete);
  EXPECT_TRUE(units_[0].unit.keyFrame);
  EXPECT_TRUE(units_[0].unit.parameterSets);
  EXPECT_EQ(units_[0].unit.rtpTimestamp, 9000u);
  EXPECT_EQ(units_[0].unit.captureMicros, 777);
}

TEST_F(Depacketizer, UnpacksAnAggregationPacket) {
  push({0x78,                          // STAP-A, NRI 3
        0x00, 0x02, 0x67, 0x42,        // size 2: SPS
        0x00, 0x03, 0x68, 0xCE, 0x3C,  // size 3: PPS
        0x00, 0x02, 0x65, 0x88},       // size 2: IDR
       100, true);
  ASSERT_EQ(units_.size(), 1u);
  EXPECT_EQ(units_[0].bytes, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0, 0, 0, 1, 0x65, 0x88}));
  EXPECT_TRUE(units_[0].unit.complete);
  EXPECT_TRUE(units_[0].unit.keyFrame);
}

// What goes missing, and what is left of the picture it falls into.
TEST_F(Depacketizer, LossDamagesThePictureItFallsIntoAndDropsTheCutUnit) {
  struct Case {
    const char* what;
    std::vector<std::pair<Bytes, bool>> packets;  // payload, loss before it (all at one timestamp)
    bool marker;                                  // the last packet carries it
    Bytes expected;
    bool complete;
    bool keyFrame;
  };
  const std::vector<Case> cases = {
      {"a middle fragment lost: the cut IDR is left out, the SPS stays",
       {{{0x67, 0x42}, false}, {{0x7C, 0x85, 0x01}, false}, {{0x7C, 0x45, 0x03}, true}},
       true, {0, 0, 0, 1, 0x67, 0x42}, false, false},
      {"the first fragment lost: the rest of that unit is useless",
       {{{0x7C, 0x05, 0x02}, true}, {{0x7C, 0x45, 0x03}, false}}, true, {}, false, false},
      {"a fragmented unit that never ended, then a single unit",
       {{{0x7C, 0x85, 0x01}, false}, {{0x41, 0x9A}, false}}, true, {0, 0, 0, 1, 0x41, 0x9A}, false, false},
      {"the marker packet lost: delivered when the next timestamp comes",
       {{{0x41, 0x9A}, false}}, false, {0, 0, 0, 1, 0x41, 0x9A}, false, false},
      {"a STAP-A whose size runs past the packet keeps what was whole",
       {{{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x09, 0x68}, false}}, true, {0, 0, 0, 1, 0x67, 0x42}, false, false},
      {"unsupported payload types are skipped (STAP-B, FU-B, 30)",
       {{{0x19, 1, 2}, false}, {{0x1D, 1, 2}, false}, {{0x1E}, false}, {{0x65, 0x88}, false}}, true,
       {0, 0, 0, 1, 0x65, 0x88}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    units_.clear();
    depacketizer_.reset();
    for (std::size_t i = 0; i < c.packets.size(); ++i)
      push(c.packets[i].first, 500, c.marker && i + 1 == c.packets.size(), c.packets[i].second);
    if (!c.marker) push({0x41, 0x01}, 600, true);  // the next picture
    ASSERT_GE(units_.size(), 1u);
    EXPECT_EQ(units_[0].bytes, c.expected);
    EXPECT_EQ(units_[0].unit.complete, c.complete);
    EXPECT_EQ(units_[0].unit.keyFrame, c.keyFrame);
  }
  EXPECT_EQ(depacketizer_.skippedPackets(), 3u);
}

TEST_F(Depacketizer, LossRightBeforeANewPictureDamagesIt) {
  push({0x41, 0x01}, 100, true);
  push({0x41, 0x02}, 200, true, true);
  ASSERT_EQ(units_.size(), 2u);
  EXPECT_TRUE(units_[0].unit.complete);
  EXPECT_FALSE(units_[1].unit.complete);
}

class BoundedDepacketizer : public Depacketizer {
 protected:
  BoundedDepacketizer() : Depacketizer(100) {}
};

TEST_F(BoundedDepacketizer, GivesUpAPictureThatGrowsPastTheBoundAndGoesOn) {
  const Bytes fragment(60, 0xAB);
  push(concat({{0x7C, 0x81}, fragment}), 100, false);  // FU-A start, type 1
  push(concat({{0x7C, 0x01}, fragment}), 100, false);  // would pass 100 bytes
  push(concat({{0x7C, 0x41}, fragment}), 100, true);
  push({0x65, 0x88}, 200, true);
  ASSERT_EQ(units_.size(), 2u);
  EXPECT_TRUE(units_[0].bytes.empty());
  EXPECT_TRUE(units_[0].unit.oversized);
  EXPECT_FALSE(units_[0].unit.complete);
  EXPECT_EQ(units_[1].bytes, (Bytes{0, 0, 0, 1, 0x65, 0x88}));
  EXPECT_TRUE(units_[1].unit.complete);
  EXPECT_EQ(depacketizer_.oversizedUnits(), 1u);
  EXPECT_LE(depacketizer_.capacity(), 100u);
}

// Whatever a hostile sender puts in the payloads, in whatever order: no crash, no unit past
// the bound, and every unit delivered is made of start codes and the bytes that came.
TEST_F(BoundedDepacketizer, RandomPayloadsNeverPassTheBound) {
  std::mt19937 random(20261220);
  std::uint32_t timestamp = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes payload(random() % 140);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
    // Favour the types that are read, so the fragment paths are walked often.
    if (!payload.empty() && random() % 2 == 0) payload[0] = static_cast<std::uint8_t>((payload[0] & 0xE0) | (random() % 2 ? 28 : 24));
    if (random() % 8 == 0) ++timestamp;
    push(payload, timestamp, random() % 6 == 0, random() % 10 == 0);
  }
  depacketizer_.flush();
  ASSERT_FALSE(units_.empty());
  for (const Delivered& unit : units_) {
    ASSERT_LE(unit.bytes.size(), 100u);
    if (!unit.bytes.empty()) {
      ASSERT_EQ(Bytes(unit.bytes.begin(), unit.bytes.begin() + 4), (Bytes{0, 0, 0, 1}));
    }
  }
  EXPECT_LE(depacketizer_.capacity(), 100u);
}

TEST(SequenceTracker, CountsGapsAcrossTheWrapAndDropsLateAndRepeatedPackets) {
  using V = boxemu::SequenceTracker::Verdict;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> sequence;
    std::vector<V> verdicts;
    std::uint64_t lost;
  };
  const std::vector<Case> cases = {
      {"in order across the wrap", {65534, 65535, 0, 1}, {V::First, V::InOrder, V::InOrder, V::InOrder}, 0},
      {"one missing", {10, 12, 13}, {V::First, V::Gap, V::InOrder}, 1},
      {"missing across the wrap", {65535, 2}, {V::First, V::Gap}, 2},
      {"late after a gap, then on", {10, 13, 11, 14}, {V::First, V::Gap, V::Late, V::InOrder}, 2},
      {"repeated", {10, 10, 11}, {V::First, V::Late, V::InOrder}, 0},
      {"a restarted sender far ahead", {10, 9000, 9001}, {V::First, V::Jump, V::InOrder}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxemu::SequenceTracker tracker;
    std::vector<V> verdicts;
    for (std::uint16_t s : c.sequence) verdicts.push_back(tracker.accept(s));
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(tracker.lost(), c.lost);
  }
}

// A luma plane with the test pattern's top row drawn for `number`, the rest mid grey and noisy.
Bytes patternPlane(int width, int height, std::uint32_t number, bool sideBySide) {
  std::mt19937 random(7);
  Bytes plane(static_cast<std::size_t>(width) * height);
  for (auto& byte : plane) byte = static_cast<std::uint8_t>(100 + random() % 56);
  const int cell = width / 64;
  for (int i = 0; i < 32; ++i) {
    const int x0 = sideBySide ? i * cell : i * width / 64;
    const std::uint8_t luma = ((number >> (31 - i)) & 1) ? 235 : 16;  // limited-range white, black
    for (int y = 0; y < cell; ++y)
      for (int x = x0; x < x0 + cell; ++x) plane[static_cast<std::size_t>(y) * width + x] = luma;
  }
  return plane;
}

TEST(FrameNumber, ReadsTheTopRowOfTheTestPattern) {
  struct Case {
    const char* what;
    int width;
    int height;
    std::uint32_t number;
    bool sideBySide;
  };
  const std::vector<Case> cases = {
      {"1920 wide, cells of 30", 1920, 1080, 0xA5C30F01u, true},
      {"all ones but the last", 640, 480, 0xFFFFFFFEu, true},
      {"one", 640, 480, 1, true},
      {"1366 wide, cells side by side at i*21", 1366, 768, 123456789u, true},
      {"1366 wide, cells at (i*1366)/64", 1366, 768, 987654321u, false},
      {"128 wide, cells of 2", 128, 72, 0x80000001u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes plane = patternPlane(c.width, c.height, c.number, c.sideBySide);
    EXPECT_EQ(boxemu::readFrameNumber(plane.data(), c.width, c.width, c.height), c.number);
  }
}

TEST(FrameNumber, FindsNoNumberInOtherPictures) {
  std::mt19937 random(11);
  Bytes noise(640 * 480);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  EXPECT_EQ(boxemu::readFrameNumber(noise.data(), 640, 640, 480), std::nullopt);
  Bytes grey(640 * 480, 128);
  EXPECT_EQ(boxemu::readFrameNumber(grey.data(), 640, 640, 480), std::nullopt);
  // An empty screen, black or white, reads like 0 or 0xFFFFFFFF: taken for no number.
  for (std::uint8_t luma : {16, 235}) {
    const Bytes blank(640 * 480, luma);
    EXPECT_EQ(boxemu::readFrameNumber(blank.data(), 640, 640, 480), std::nullopt) << int{luma};
  }
  Bytes pattern = patternPlane(640, 480, 0x12345678u, true);
  for (int y = 0; y < 10; ++y)
    for (int x = 50; x < 60; ++x) pattern[static_cast<std::size_t>(y) * 640 + x] = 128;  // one cell grey
  EXPECT_EQ(boxemu::readFrameNumber(pattern.data(), 640, 640, 480), std::nullopt);
  const Bytes small = patternPlane(64, 64, 5, true);  // cells of one pixel
  EXPECT_EQ(boxemu::readFrameNumber(small.data(), 64, 64, 64), std::nullopt);
  EXPECT_EQ(boxemu::readFrameNumber(nullptr, 640, 640, 480), std::nullopt);
}

TEST(LatencyHistogram, GivesPercentilesToATenthOfAMillisecond) {
  boxemu::LatencyHistogram histogram;
  EXPECT_EQ(histogram.percentileMillis(0.5), 0.0);
  for (int ms = 1; ms <= 100; ++ms) histogram.add(ms * 1000 - 50);
  histogram.add(-5);         // clocks apart: the lowest bin
  histogram.add(5'000'000);  // past the last bin
  EXPECT_EQ(histogram.count(), 102u);
  EXPECT_NEAR(histogram.percentileMillis(0.5), 50.0, 0.11);  // the 51st: 49.95 ms
  EXPECT_NEAR(histogram.percentileMillis(0.99), 100.0, 0.11);
  EXPECT_EQ(histogram.percentileMillis(1.0), 5000.0);
  EXPECT_EQ(histogram.maxMillis(), 5000.0);
}

}  // namespace
