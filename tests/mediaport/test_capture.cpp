// Capture sources and the choice between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CaptureBackends.h"
#include "TestPatternSource.h"

namespace {

using media::CapturedPicture;

// The frame number as a receiver reads it: cell i is 1 when the mean luma of its central half
// is above 128.
std::uint32_t readFrameNumber(const CapturedPicture& picture) {
  const int cell = picture.width / 64;
  std::uint32_t number = 0;
  for (int i = 0; i < 32; ++i) {
    const int x0 = i * picture.width / 64 + cell / 4;
    long sum = 0;
    int count = 0;
    for (int y = cell / 4; y < cell * 3 / 4; ++y)
      for (int x = x0; x < x0 + cell / 2; ++x) {
        const std::uint8_t* p = picture.pixels + y * picture.stride + x * 4;
        sum += (66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256 + 16;
        ++count;
      }
    number = (number << 1) | (sum / count > 128 ? 1u : 0u);
  }
  return number;
}

TEST(TestPattern, CarriesTheFrameNumberAndMovesEveryPicture) {
  media::TestPatternSource source(1280, 720);
  ASSERT_EQ(source.open(0), media::kCaptureOk);
  CapturedPicture picture;
  std::string previous;
  for (std::uint32_t frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(source.capture(picture), media::kCaptureOk);
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 720);
    ASSERT_EQ(picture.stride, 1280 * 4);
    EXPECT_EQ(readFrameNumber(picture), frame);
    // Below the cells, the picture changes from one frame to the next.
    const auto* body = reinterpret_cast<const char*>(picture.pixels + 20 * picture.stride);
    std::string now(body, static_cast<std::size_t>(picture.stride) * (720 - 20));
    EXPECT_NE(now, previous);
    previous.swap(now);
  }
  // Cell 31 (bit 0) of frame 4 is black, cell 29 (bit 2) white: 20 px cells at x = i*20.
  const std::uint8_t* cell29 = picture.pixels + 10 * picture.stride + (29 * 20 + 10) * 4;
  const std::uint8_t* cell31 = picture.pixels + 10 * picture.stride + (31 * 20 + 10) * 4;
  EXPECT_EQ(cell29[0], 255);
  EXPECT_EQ(cell31[0], 0);
  // A new open() starts counting again; there is only one pattern screen.
  ASSERT_EQ(source.open(0), media::kCaptureOk);
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(readFrameNumber(picture), 0u);
  EXPECT_EQ(source.open(1), media::kCaptureNoScreen);
}

TEST(CaptureBackends, LumoCaptureForcesABackendAndThePatternIsAlwaysThere) {
  const char* saved = std::getenv("LUMO_CAPTURE");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("LUMO_CAPTURE", "pattern", 1);
  EXPECT_STREQ(media::chooseCaptureBackend().name, "pattern");
  // An unknown name falls back to the normal order, which always ends in a usable backend.
  setenv("LUMO_CAPTURE", "no-such-backend", 1);
  EXPECT_TRUE(media::chooseCaptureBackend().usable());
  EXPECT_EQ(media::findCaptureBackend("no-such-backend"), nullptr);
  EXPECT_EQ(media::findCaptureBackend(nullptr), nullptr);
  const media::CaptureBackend* pattern = media::findCaptureBackend("pattern");
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->screenCount(), 1);
  auto source = pattern->create();
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(source->name(), "pattern");
  if (saved != nullptr)
    setenv("LUMO_CAPTURE", savedValue.c_str(), 1);
  else
    unsetenv("LUMO_CAPTURE");
}

}  // namespace

// ---- X11, on an Xvfb of the test's own ----

#include "X11CaptureSource.h"
#include "XvfbServer.h"

namespace {

using media_test::DisplayVariable;
using media_test::Painter;
using media_test::XvfbServer;

std::uint32_t pixelAt(const CapturedPicture& picture, int x, int y) {
  const std::uint8_t* p = picture.pixels + y * picture.stride + x * 4;
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

TEST(X11Capture, ReadsWhatWasDrawnWithThePointerOnTopAndListsEveryScreen) {
  XvfbServer server({{800, 600}, {640, 480}});
  ASSERT_TRUE(server.running());
  DisplayVariable display(server.name());
  Painter painter(server.name());
  ASSERT_TRUE(painter.connected());
  painter.fill(0, 0, 0, 800, 600, 0x204060);
  painter.fill(0, 100, 50, 200, 100, 0xff0000);
  painter.fill(1, 0, 0, 640, 480, 0x00ff00);
  painter.movePointer(0, 600, 400);
  painter.sync();

  const media::CaptureBackend& x11 = media::x11Backend();
  EXPECT_TRUE(x11.usable());
  EXPECT_EQ(x11.screenCount(), 2);
  // With a display there, the choice is X11.
  EXPECT_STREQ(media::chooseCaptureBackend().name, "x11");

  media::X11CaptureSource source;
  ASSERT_EQ(source.open(0), media::kCaptureOk);
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 600);
  EXPECT_EQ(pixelAt(picture, 150, 100), 0xff0000u);
  EXPECT_EQ(pixelAt(picture, 50, 300), 0x204060u);
  // The pointer: some pixels near its hot spot differ from the background painted there.
  int changed = 0;
  for (int y = 390; y < 420; ++y)
    for (int x = 590; x < 620; ++x) changed += pixelAt(picture, x, y) != 0x204060u ? 1 : 0;
  EXPECT_GT(changed, 10);
  // The image is reused from picture to picture.
  const std::uint8_t* first = picture.pixels;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.pixels, first);

  // The second screen, and one that does not exist.
  ASSERT_EQ(source.open(1), media::kCaptureOk);
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 480);
  EXPECT_EQ(pixelAt(picture, 10, 10), 0x00ff00u);
  EXPECT_EQ(source.open(2), media::kCaptureNoScreen);
}

TEST(X11Capture, ADisplayThatGoesAwayIsReportedNotFatal) {
  auto server = XvfbServer::onANumberToComeBackTo(std::vector<media_test::ScreenSize>{{320, 240}});
  ASSERT_TRUE(server != nullptr && server->running());
  const int number = server->number();
  DisplayVariable display(server->name());
  media::X11CaptureSource source;
  ASSERT_EQ(source.open(0), media::kCaptureOk);
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  server->kill();
  int result = media::kCaptureOk;
  for (int i = 0; i < 50 && result == media::kCaptureOk; ++i) result = source.capture(picture);
  EXPECT_EQ(result, media::kCaptureNoDisplay);
  EXPECT_EQ(source.open(0), media::kCaptureNoDisplay);
  EXPECT_FALSE(media::x11Backend().usable());
  // Back on the same display number: the source takes pictures again.
  server = std::make_unique<XvfbServer>(std::vector<media_test::ScreenSize>{{320, 240}}, number);
  ASSERT_TRUE(server->running());
  ASSERT_EQ(source.open(0), media::kCaptureOk);
  EXPECT_EQ(source.capture(picture), media::kCaptureOk);
}

TEST(X11Capture, AServerThatResetsWhenItsLastClientLeavesStaysUsable) {
  // Each start lists the screens and opens the capture; none of that may leave the server
  // without clients, or the next connection meets a server in the middle of its reset.
  XvfbServer server({{320, 240}}, -1, true);
  ASSERT_TRUE(server.running());
  DisplayVariable display(server.name());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(media::x11Backend().usable());
    ASSERT_EQ(media::x11Backend().screenCount(), 1);
    media::X11CaptureSource source;
    ASSERT_EQ(source.open(0), media::kCaptureOk);
    CapturedPicture picture;
    ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  }
}

TEST(X11Capture, WithoutADisplayThePatternIsChosen) {
  DisplayVariable display("");
  const char* forced = std::getenv("LUMO_CAPTURE");
  if (forced != nullptr) GTEST_SKIP() << "LUMO_CAPTURE is set";
  EXPECT_FALSE(media::x11Backend().usable());
  EXPECT_STREQ(media::chooseCaptureBackend().name, "pattern");
  media::X11CaptureSource source;
  EXPECT_EQ(source.open(0), media::kCaptureNoDisplay);
}

}  // namespace

// ---- a display that takes the connection and never answers ----

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(X11Capture, ADisplayThatDoesNotAnswerIsGivenUpNotWaitedFor) {
  // A listener at an X display's socket path that never answers the connection setup.
  mkdir("/tmp/.X11-unix", 01777);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int number = 0;
  for (number = 7000 + getpid() % 1000; number < 9000; ++number) {
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", number);
    if (access(address.sun_path, F_OK) != 0 &&
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      break;
  }
  ASSERT_LT(number, 9000) << "no free display socket";
  ASSERT_EQ(listen(listener, 8), 0);
  {
    DisplayVariable display(":" + std::to_string(number));
    EXPECT_FALSE(media::x11Backend().usable());
    EXPECT_EQ(media::x11Backend().screenCount(), 1);
    media::X11CaptureSource source;
    EXPECT_EQ(source.open(0), media::kCaptureNoDisplay);
  }
  close(listener);
  unlink(address.sun_path);
}

}  // namespace
