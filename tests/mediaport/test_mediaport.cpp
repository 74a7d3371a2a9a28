// The media library through its exported factory: what reaches a receiver on loopback, and how
// the stream lives through requests, changes and faults. The program runs on the stand-in Media
// SDK runtime (it starts itself again with it, see RuntimeEnvironment.h), so that the hardware
// plug-in yields encoders and its faults can be injected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

#include "MediaPortFixture.h"
#include "RuntimeEnvironment.h"
#include "XvfbServer.h"

namespace media_test {
namespace {

constexpr StreamProfile kSmall{30, 640, 360, 1, 23, 4000};

// The pattern stands in for the display unless a test starts one.
class PatternStreamTest : public MediaPortTest {
 protected:
  void SetUp() override {
    setenv("LUMO_CAPTURE", "pattern", 1);
    MediaPortTest::SetUp();
  }
  void TearDown() override {
    MediaPortTest::TearDown();
    unsetenv("LUMO_CAPTURE");
  }
};

TEST_F(PatternStreamTest, ThePatternArrivesDecodableWithItsFrameNumbersAndCaptureTimes) {
  RtpReceiver receiver;
  startTo(receiver, kSmall);
  EXPECT_NE(port->isRunning(), 0);
  ASSERT_TRUE(receiver.waitForPictures(20, 10));
  ASSERT_EQ(port->stop(), 0);
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_EQ(receiver.faults(), "");

  const std::vector<ReceivedPicture> pictures = receiver.pictures();
  // The stream begins with SPS, PPS and an IDR picture.
  ASSERT_GE(pictures[0].nalTypes.size(), 3u);
  EXPECT_EQ(pictures[0].nalTypes[0], 7);
  EXPECT_EQ(pictures[0].nalTypes[1], 8);
  EXPECT_TRUE(pictures[0].idr());
  std::int64_t lastTime = 0;
  for (const ReceivedPicture& picture : pictures) {
    EXPECT_TRUE(picture.complete);
    EXPECT_EQ(picture.ssrc, pictures[0].ssrc);
    EXPECT_GT(picture.captureTimeUs, lastTime);
    lastTime = picture.captureTimeUs;
  }
  std::string error;
  const auto decoded = decodeFromFirstIdr(pictures, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(decoded.size(), pictures.size());
  // Frame numbers from 0, rising with every picture (a dropped frame leaves a gap).
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].width, 640);
    EXPECT_EQ(decoded[i].height, 360);
    const std::uint32_t number = patternFrameNumber(decoded[i]);
    if (i == 0)
      EXPECT_EQ(number, 0u);
    else
      EXPECT_GT(number, previous);
    previous = number;
  }
  const MediaStatistics stats = statistics();
  EXPECT_GE(stats.framesSent, pictures.size());
  EXPECT_GE(stats.framesCaptured, stats.framesSent);
  EXPECT_EQ(stats.width, 640);
  EXPECT_EQ(stats.height, 360);
  EXPECT_STREQ(stats.encoder, "hardware");
  EXPECT_EQ(stats.running, 0);
  EXPECT_GE(stats.packetsSent, pictures.size());
  EXPECT_EQ(stats.packetsLost, 0u);
  // Nothing is sent after stop.
  const std::uint64_t packets = receiver.packets();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(receiver.packets(), packets);
}

TEST_F(PatternStreamTest, AKeyFrameOnRequestAndProfileChangesWhileStreaming) {
  ASSERT_EQ(port->setItem(kX264), 0);
  RtpReceiver receiver;
  startTo(receiver, kSmall);
  ASSERT_TRUE(receiver.waitForPictures(10, 10));
  // The next natural IDR is two seconds away: the one that comes now is the requested one.
  receiver.clear();
  ASSERT_EQ(port->requestKeyFrame(), 0);
  ASSERT_TRUE(receiver.waitForPictures(10, 10));
  std::vector<ReceivedPicture> pictures = receiver.pictures();
  int idrs = 0;
  for (std::size_t i = 0; i < 10; ++i) idrs += pictures[i].idr() ? 1 : 0;
  EXPECT_EQ(idrs, 1);

  // A new size, rate and quality: the same stream goes on at the new size from an IDR.
  receiver.clear();
  const StreamProfile smaller{15, 320, 180, 0, 30, 1000};
  ASSERT_EQ(port->setProfile(&smaller), 0);
  EXPECT_NE(port->isRunning(), 0);
  ASSERT_TRUE(waitFor([&] { return statistics().width == 320; }, 10));
  // Only rate and quality: changed in place, no new IDR needed.
  const StreamProfile cheaper{15, 320, 180, 0, 35, 500};
  ASSERT_EQ(port->setProfile(&cheaper), 0);
  ASSERT_TRUE(receiver.waitForPictures(25, 10));
  port->stop();
  pictures = receiver.pictures();
  std::size_t firstSmall = 0;
  std::string error;
  const auto decoded = decodeFromFirstIdr(pictures, &error);
  EXPECT_EQ(error, "");
  while (firstSmall < decoded.size() && decoded[firstSmall].width != 320) ++firstSmall;
  ASSERT_LT(firstSmall + 15, decoded.size());
  for (std::size_t i = firstSmall; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].width, 320);
    EXPECT_EQ(decoded[i].height, 180);
  }
  for (const ReceivedPicture& picture : pictures) EXPECT_EQ(picture.ssrc, pictures[0].ssrc);
  EXPECT_STREQ(statistics().encoder, "x264");
  EXPECT_FALSE(linesWith("X264Encoder::update: crf 35 vbv 500").empty());
}

std::int64_t monotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The complete pictures; the one a clear() cut in two is left out.
std::vector<ReceivedPicture> completePictures(RtpReceiver& receiver) {
  std::vector<ReceivedPicture> complete;
  for (ReceivedPicture& picture : receiver.pictures())
    if (picture.complete) complete.push_back(std::move(picture));
  return complete;
}

// The first of `pictures` captured after `us` (the stream asks for requests after it captured
// a picture, so this one and every later one saw whatever was requested before `us`; the one
// before it may have seen it too); pictures.size() when none.
std::size_t firstCapturedAfter(const std::vector<ReceivedPicture>& pictures, std::int64_t us) {
  std::size_t i = 0;
  while (i < pictures.size() && pictures[i].captureTimeUs <= us) ++i;
  return i;
}

// On each encoder, the media item given.
class KeyFrameTest : public PatternStreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeyFrameTest, OneIdrPerGapAndEveryRequestIsAnswered) {
  constexpr std::size_t kGap = 8;  // a quarter of a second at 30 fps
  constexpr std::size_t kFlooded = 45;
  ASSERT_EQ(port->setItem(GetParam()), 0);
  RtpReceiver receiver;
  startTo(receiver, kSmall);
  ASSERT_TRUE(receiver.waitForPictures(10, 10));
  receiver.clear();
  // A box that asks thousands of times a second, for a second and a half of pictures.
  std::atomic<bool> flooding{true};
  std::atomic<int> requests{0};
  std::thread box([&] {
    while (flooding.load()) {
      port->requestKeyFrame();
      requests.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const bool flooded = receiver.waitForPictures(kFlooded, 20);
  flooding.store(false);
  box.join();
  const std::int64_t floodEndUs = monotonicUs();
  ASSERT_TRUE(flooded);
  auto capturedAfter = [&](std::int64_t us) {
    const std::vector<ReceivedPicture> pictures = completePictures(receiver);
    return pictures.size() - firstCapturedAfter(pictures, us);
  };
  // Quiet for three gaps, then one request alone.
  ASSERT_TRUE(waitFor([&] { return capturedAfter(floodEndUs) >= 3 * kGap; }, 20));
  const std::int64_t aloneUs = monotonicUs();
  ASSERT_EQ(port->requestKeyFrame(), 0);
  ASSERT_TRUE(waitFor([&] { return capturedAfter(aloneUs) >= kGap; }, 20));
  ASSERT_EQ(port->stop(), 0);
  EXPECT_EQ(receiver.faults(), "");
  EXPECT_GT(requests.load(), static_cast<int>(10 * kFlooded)) << "not a flood";

  const std::vector<ReceivedPicture> pictures = completePictures(receiver);
  std::vector<std::size_t> idrs;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].idr()) idrs.push_back(i);
  ASSERT_FALSE(idrs.empty());
  // No two IDRs closer than the gap, so at most one per gap (and one more) while flooding.
  for (std::size_t k = 1; k < idrs.size(); ++k) EXPECT_GE(idrs[k] - idrs[k - 1], kGap) << "IDR at " << idrs[k];
  const std::size_t quiet = firstCapturedAfter(pictures, floodEndUs);
  const auto idrsBefore = [&](std::size_t end) {
    return static_cast<std::size_t>(std::count_if(idrs.begin(), idrs.end(), [&](std::size_t i) { return i < end; }));
  };
  EXPECT_LE(idrsBefore(quiet), quiet / kGap + 1);
  EXPECT_GE(idrsBefore(quiet), quiet / kGap - 1) << "the requests of the flood were not answered";

  // The flood's last request: an IDR from the picture that may have seen it on, no later than
  // the gap's last picture after it; then none until the lone request (none stays pending).
  const auto answer = std::find_if(idrs.begin(), idrs.end(), [&](std::size_t i) { return i + 1 >= quiet; });
  ASSERT_NE(answer, idrs.end());
  EXPECT_LE(*answer, quiet + kGap - 1);
  // The lone request, long after that IDR: the very next picture is an IDR, and the only one.
  const std::size_t alone = firstCapturedAfter(pictures, aloneUs);
  ASSERT_NE(answer + 1, idrs.end()) << "the lone request was not answered";
  EXPECT_GE(answer[1] + 1, alone) << "an IDR before the lone request";
  EXPECT_LE(answer[1], alone) << "the lone request waited";
  EXPECT_EQ(answer + 2, idrs.end()) << "an IDR no request asked for";

  std::string error;
  EXPECT_EQ(decodeFromFirstIdr(pictures, &error).size(), pictures.size() - idrs.front());
  EXPECT_EQ(error, "");
  EXPECT_STREQ(statistics().encoder, GetParam() == kHardware ? "hardware" : "x264");
}

TEST_P(KeyFrameTest, WithoutRequestsAnIdrComesEveryTwoSecondsOfPictures) {
  // At 10 fps: an IDR every 20 pictures, whichever encoder, with nobody asking.
  constexpr std::size_t kPeriod = 20;
  const StreamProfile slow{10, 320, 180, 1, 23, 1000};
  ASSERT_EQ(port->setItem(GetParam()), 0);
  RtpReceiver receiver;
  startTo(receiver, slow);
  ASSERT_TRUE(receiver.waitForPictures(2 * kPeriod + 2, 30));
  ASSERT_EQ(port->stop(), 0);
  const std::vector<ReceivedPicture> pictures = receiver.pictures();
  std::vector<std::size_t> idrs;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].idr()) idrs.push_back(i);
  ASSERT_GE(idrs.size(), 3u);
  EXPECT_EQ(idrs.front(), 0u);
  for (std::size_t k = 1; k < idrs.size(); ++k) EXPECT_LE(idrs[k] - idrs[k - 1], kPeriod) << "IDR at " << idrs[k];
  EXPECT_LE(pictures.size() - 1 - idrs.back(), kPeriod - 1);
}

INSTANTIATE_TEST_SUITE_P(PatternStream, KeyFrameTest, ::testing::Values(kHardware, kX264),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == kHardware ? "Hardware" : "X264");
                         });

TEST_F(PatternStreamTest, StopAndStartAgainWithIsRunningTruthfulThroughout) {
  RtpReceiver receiver;
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_EQ(port->stop(), 0);  // a stop before any start is harmless
  startTo(receiver, kSmall);
  EXPECT_NE(port->isRunning(), 0);
  EXPECT_EQ(port->start(), 0);  // a second start leaves the stream as it is
  EXPECT_NE(port->isRunning(), 0);
  ASSERT_TRUE(receiver.waitForPictures(5, 10));
  EXPECT_FALSE(linesWith("already running", 3).empty());
  EXPECT_EQ(port->stop(), 0);
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_EQ(port->stop(), 0);
  EXPECT_EQ(port->isRunning(), 0);
  std::set<std::uint32_t> firstRun;
  for (const ReceivedPicture& picture : receiver.pictures()) firstRun.insert(picture.ssrc);
  EXPECT_EQ(firstRun.size(), 1u);

  receiver.clear();
  const std::uint64_t droppedBefore = statistics().framesDropped;
  ASSERT_EQ(port->start(), 0);
  EXPECT_NE(port->isRunning(), 0);
  ASSERT_TRUE(receiver.waitForPictures(5, 10));
  port->stop();
  const auto pictures = receiver.pictures();
  EXPECT_EQ(firstRun.count(pictures[0].ssrc), 0u) << "a new start is a new stream";
  const auto decoded = decodeFromFirstIdr(pictures);
  ASSERT_FALSE(decoded.empty());
  // Frame numbers count from the start: the first picture sent is picture 0, or, when the
  // encoder was still starting, the newest of those captured meanwhile (the others dropped).
  EXPECT_LE(patternFrameNumber(decoded[0]), statistics().framesDropped - droppedBefore)
      << "frame numbers count from the start";
}

TEST_F(PatternStreamTest, ASlowEncoderGetsTheNewestPictureTheOthersCountAsDroppedAndStopReturns) {
  // A device that takes 120 ms a picture, behind a capture of 60 a second: capturing goes on at
  // its pace, and the encoder always gets the newest picture.
  standIn().syncDelayMs = 120;
  RtpReceiver receiver;
  startTo(receiver, StreamProfile{60, 640, 360, 1, 23, 4000});
  ASSERT_TRUE(receiver.waitForPictures(8, 20));
  // The encode stage is inside the device's wait nearly all the time: stop ends it too.
  ASSERT_EQ(port->stop(), 0);
  EXPECT_EQ(port->isRunning(), 0);
  const std::uint64_t packets = receiver.packets();

  const auto decoded = decodeFromFirstIdr(receiver.pictures());
  ASSERT_GE(decoded.size(), 8u);
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const std::uint32_t number = patternFrameNumber(decoded[i]);
    if (i > 0) {
      EXPECT_GT(number, previous) << "never an older picture after a newer one";
    }
    previous = number;
  }
  // The pattern numbers every picture taken: the ones missing never reached the encoder.
  const std::uint64_t skipped = previous + 1 - decoded.size();
  EXPECT_GT(skipped, 0u);
  const MediaStatistics stats = statistics();
  EXPECT_GE(stats.framesDropped, skipped);
  // Every picture taken was sent or counted as dropped, the one left waiting at the stop too.
  EXPECT_LE(stats.framesCaptured, stats.framesSent + stats.framesDropped);
  EXPECT_LT(stats.framesSent, stats.framesCaptured);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(receiver.packets(), packets) << "nothing is sent after stop";
}

TEST_F(PatternStreamTest, AReceiverThatRefusesThePacketsDoesNotStopTheStream) {
  // A loopback port that nobody has: every packet is answered with ICMP port unreachable.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  close(probe);
  const std::uint16_t refusing = ntohs(local.sin_port);

  ASSERT_EQ(port->setDestination("127.0.0.1", refusing, 0), 0);
  ASSERT_EQ(port->setProfile(&kSmall), 0);
  ASSERT_EQ(port->start(), 0);
  ASSERT_TRUE(waitFor([&] { return statistics().framesSent >= 15; }, 10));
  EXPECT_NE(port->isRunning(), 0);
  EXPECT_FALSE(linesWith("refuses").empty());
  // A receiver that appears later gets the stream, and a key frame when it asks.
  RtpReceiver receiver(refusing);
  ASSERT_TRUE(receiver.bound());
  port->requestKeyFrame();
  ASSERT_TRUE(receiver.waitForPictures(5, 10));
  port->stop();
  EXPECT_FALSE(decodeFromFirstIdr(receiver.pictures()).empty());
}

TEST_F(PatternStreamTest, ProfilesThatCannotBeEncodedAreRefusedAndTheLastGoodOneStays) {
  struct Case {
    const char* what;
    StreamProfile profile;
    bool accepted;
  };
  const Case cases[] = {
      {"frame rate 0", {0, 640, 360, 1, 23, 4000}, false},
      {"frame rate 241", {241, 640, 360, 1, 23, 4000}, false},
      {"frame rate -1 as read", {4294967295u, 640, 360, 1, 23, 4000}, false},
      {"width 15", {30, 15, 360, 1, 23, 4000}, false},
      {"width -5 as read", {30, 4294967291u, 360, 1, 23, 4000}, false},
      {"height 8193", {30, 640, 8193, 1, 23, 4000}, false},
      {"bit rate 99", {30, 640, 360, 1, 23, 99}, false},
      {"bit rate 1000001", {30, 640, 360, 1, 23, 1000001}, false},
      {"bit rate -5 as read", {30, 640, 360, 1, 23, 4294967291u}, false},
      {"preset past placebo", {30, 640, 360, 10, 23, 4000}, false},
      {"crf past 51", {30, 640, 360, 1, 52, 4000}, false},
      {"the smallest", {1, 16, 16, 0, 0, 100}, true},
      {"the largest", {240, 8192, 8192, 9, 51, 1000000}, true},
      {"the monitor's own size", {60, 0, 0, 1, 23, 10240}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    EXPECT_EQ(port->setProfile(&c.profile), c.accepted ? 0 : -1);
    EXPECT_EQ(linesWith("refused", 2).size(), c.accepted ? 0u : 1u);
    EXPECT_EQ(port->onDisplayChange(&c.profile), c.accepted ? 0 : -1);
  }
  // The last good profile is the one that streams, whatever was refused after it.
  const StreamProfile good{30, 320, 240, 1, 23, 2000};
  ASSERT_EQ(port->setProfile(&good), 0);
  EXPECT_EQ(port->setProfile(&cases[0].profile), -1);
  EXPECT_EQ(port->setProfile(nullptr), -1);
  RtpReceiver receiver;
  ASSERT_EQ(port->setDestination("127.0.0.1", receiver.port(), 0), 0);
  ASSERT_EQ(port->start(), 0);
  ASSERT_TRUE(receiver.waitForPictures(3, 10));
  const StreamProfile bad{30, 4294967291u, 240, 1, 23, 2000};
  EXPECT_EQ(port->setProfile(&bad), -1);
  ASSERT_TRUE(receiver.waitForPictures(8, 10));
  port->stop();
  const auto decoded = decodeFromFirstIdr(receiver.pictures());
  ASSERT_FALSE(decoded.empty());
  for (const auto& picture : decoded) EXPECT_EQ(picture.width, 320);
  // Destinations that are not an IPv4 address and port are refused too.
  EXPECT_EQ(port->setDestination("box.local", 5000, 0), -1);
  EXPECT_EQ(port->setDestination(nullptr, 5000, 0), -1);
  EXPECT_EQ(port->setDestination("127.0.0.1", 0, 0), -1);
}

TEST_F(PatternStreamTest, ItemsNameTheEncodersAndStatisticsAreOnlyForOurPorts) {
  EXPECT_EQ(port->itemCount(), 3);
  const char* const expected[] = {"automatic", "hardware", "x264"};
  for (int i = 0; i < 3; ++i) {
    char name[32] = "junk";
    EXPECT_EQ(port->itemName(i, name), 0);
    EXPECT_STREQ(name, expected[i]);
  }
  char name[32] = "junk";
  EXPECT_EQ(port->itemName(3, name), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(port->itemName(0, nullptr), -1);
  EXPECT_EQ(port->setItem(kHardware), 0);
  EXPECT_EQ(port->setItem(3), -1);
  EXPECT_EQ(port->setItem(-1), -1);
  EXPECT_EQ(port->screenCount(), 1);
  EXPECT_EQ(port->setScreen(0), 0);
  EXPECT_EQ(port->setScreen(1), -1);
  MediaStatistics stats{};
  EXPECT_EQ(getMediaStatistics(port, nullptr), -1);
  EXPECT_EQ(getMediaStatistics(nullptr, &stats), -1);
  // The hardware item is refused where the plug-in yields no encoder.
  standIn().initStatus = MFX_ERR_UNSUPPORTED;
  EXPECT_EQ(port->setItem(kHardware), -1);
}

TEST_F(PatternStreamTest, X264TakesOverWhenThePluginYieldsNoEncoderOrFailsMidStream) {
  // No hardware here at all.
  standIn().initStatus = MFX_ERR_UNSUPPORTED;
  {
    RtpReceiver receiver;
    startTo(receiver, kSmall);
    ASSERT_TRUE(receiver.waitForPictures(5, 10));
    port->stop();
    EXPECT_STREQ(statistics().encoder, "x264");
    EXPECT_FALSE(decodeFromFirstIdr(receiver.pictures()).empty());
  }
  // The device fails while streaming: x264 goes on with a key frame, and the trace says so.
  standIn() = MfxStandInControl{};
  RtpReceiver receiver;
  startTo(receiver, kSmall);
  ASSERT_TRUE(receiver.waitForPictures(5, 10));
  EXPECT_STREQ(statistics().encoder, "hardware");
  standIn().syncStatus = MFX_ERR_DEVICE_FAILED;
  __atomic_store_n(&standIn().syncFailures, 1000000u, __ATOMIC_RELEASE);  // the media thread waits
  ASSERT_TRUE(waitFor([&] { return std::string(statistics().encoder) == "x264"; }, 10));
  EXPECT_FALSE(linesWith("x264 takes over", 2).empty());
  const std::size_t before = receiver.pictureCount();
  ASSERT_TRUE(receiver.waitForPictures(before + 10, 10));
  EXPECT_NE(port->isRunning(), 0);
  port->stop();
  const auto pictures = receiver.pictures();
  // The pictures the device made come first; the first one after them is x264's IDR, and
  // every picture from there on decodes. (Told apart by the device's own count, not by the
  // pause while it failed: on a loaded machine an ordinary pause between two pictures can be
  // as long.)
  const std::size_t resumed = standIn().picturesEncoded;
  ASSERT_GE(resumed, 5u);
  ASSERT_LT(resumed, pictures.size());
  EXPECT_TRUE(pictures[resumed].idr());
  const std::vector<ReceivedPicture> afterTakeOver(pictures.begin() + static_cast<std::ptrdiff_t>(resumed),
                                                   pictures.end());
  std::string error;
  EXPECT_EQ(decodeFromFirstIdr(afterTakeOver, &error).size(), afterTakeOver.size());
  EXPECT_EQ(error, "");
}

// ---- on an X display of the test's own ----

// Luma as the conversion computes it (BT.601, limited range).
std::uint8_t lumaOf(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xff);
  const int g = static_cast<int>(rgb >> 8 & 0xff);
  const int b = static_cast<int>(rgb & 0xff);
  return static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
}

class X11StreamTest : public MediaPortTest {
 protected:
  void SetUp() override {
    unsetenv("LUMO_CAPTURE");
    MediaPortTest::SetUp();
  }
};

TEST_F(X11StreamTest, TheScreenArrivesCloseToWhatWasDrawnOnEveryMonitorAndSize) {
  XvfbServer server({{640, 480}, {320, 240}});
  ASSERT_TRUE(server.running());
  DisplayVariable display(server.name());
  Painter painter(server.name());
  ASSERT_TRUE(painter.connected());
  // Known content: blocks of colour in a grid, the pointer away on the other X screen.
  std::vector<std::uint8_t> expected(640 * 480);
  const std::uint32_t colours[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0x808080, 0xffff00, 0x00ffff};
  for (int by = 0; by < 6; ++by)
    for (int bx = 0; bx < 8; ++bx) {
      const std::uint32_t colour = colours[(bx + by * 3) % 8];
      painter.fill(0, bx * 80, by * 80, 80, 80, colour);
      for (int y = by * 80; y < by * 80 + 80; ++y)
        for (int x = bx * 80; x < bx * 80 + 80; ++x) expected[static_cast<std::size_t>(y) * 640 + x] = lumaOf(colour);
    }
  painter.fill(1, 0, 0, 320, 240, 0x3060c0);
  painter.movePointer(1, 300, 220);
  painter.sync();

  EXPECT_EQ(port->screenCount(), 2);
  EXPECT_EQ(port->setScreen(2), -1);
  ASSERT_EQ(port->setScreen(0), 0);
  ASSERT_EQ(port->setItem(kX264), 0);
  RtpReceiver receiver;
  const StreamProfile ownSize{30, 0, 0, 1, 18, 8000};
  startTo(receiver, ownSize);
  ASSERT_TRUE(receiver.waitForPictures(10, 10));
  std::string error;
  auto decoded = decodeFromFirstIdr(receiver.pictures(), &error);
  EXPECT_EQ(error, "");
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.back().width, 640);
  EXPECT_EQ(decoded.back().height, 480);
  EXPECT_GT(lumaPsnr(decoded.back().y, expected), 35.0);

  // The second monitor while streaming: a new size, from a key frame.
  ASSERT_EQ(port->setScreen(1), 0);
  ASSERT_TRUE(waitFor([&] { return statistics().width == 320; }, 10));
  receiver.clear();
  port->requestKeyFrame();
  // Answered within a quarter of a second of the new size's own IDR: 8 pictures at the most.
  ASSERT_TRUE(receiver.waitForPictures(10, 10));
  decoded = decodeFromFirstIdr(receiver.pictures());
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.back().width, 320);
  EXPECT_EQ(decoded.back().height, 240);
  // Flat colour far from the pointer: the luma of 0x3060c0.
  EXPECT_NEAR(decoded.back().y[100 * 320 + 100], lumaOf(0x3060c0), 3);

  // The host reports a display change with a new size to stream at.
  const StreamProfile scaled{30, 160, 120, 1, 23, 2000};
  ASSERT_EQ(port->onDisplayChange(&scaled), 0);
  ASSERT_TRUE(waitFor([&] { return statistics().width == 160; }, 10));
  EXPECT_NE(port->isRunning(), 0);
  port->stop();
  EXPECT_FALSE(linesWith("capturing screen 1 with x11").empty());
}

TEST_F(X11StreamTest, ADisplayThatGoesAwayLeavesAStillPictureUntilItIsBack) {
  auto server = XvfbServer::onANumberToComeBackTo(std::vector<ScreenSize>{{320, 240}});
  ASSERT_TRUE(server != nullptr && server->running());
  const int number = server->number();
  DisplayVariable display(server->name());
  RtpReceiver receiver;
  startTo(receiver, StreamProfile{30, 0, 0, 1, 23, 2000});
  ASSERT_TRUE(receiver.waitForPictures(5, 10));
  server->kill();
  ASSERT_TRUE(waitFor([&] { return !linesWith("display went away", 2).empty(); }, 10));
  // Pictures keep coming while there is no display.
  const std::uint64_t captured = statistics().framesCaptured;
  const std::size_t before = receiver.pictureCount();
  ASSERT_TRUE(receiver.waitForPictures(before + 10, 10));
  EXPECT_NE(port->isRunning(), 0);
  EXPECT_EQ(statistics().framesCaptured, captured);
  // The display comes back: within a second or so, pictures are captured again.
  server = std::make_unique<XvfbServer>(std::vector<ScreenSize>{{320, 240}}, number);
  ASSERT_TRUE(server->running());
  EXPECT_TRUE(waitFor([&] { return statistics().framesCaptured > captured + 5; }, 10));
  port->stop();
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_FALSE(decodeFromFirstIdr(receiver.pictures()).empty());
}

}  // namespace
}  // namespace media_test

int main(int argc, char** argv) {
  if (!hwencode_test::startWithRuntimeFolder(argv, MFX_STANDIN_DIR)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
