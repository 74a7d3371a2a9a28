// Casts through libMediaPort.so from a real headless Wayland desktop (run_in_session.sh), the
// way the control library drives it, to a receiver on loopback that decodes what arrives.
// Suites by desktop: WaylandCast with the portal backend that casts from shared memory,
// WaylandCastRefused with Debian's backend, WaylandCastNoPortal with nothing on the bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaPortIntf.h"
#include "RtpReceiver.h"

namespace {

using media_test::ReceivedPicture;
using media_test::RtpReceiver;

constexpr double kLimitSeconds = 10;  // every wait ends here
constexpr int kX264Item = 2;
// 30 fps at the picture's own size (width and height 0).
constexpr StreamProfile kProfile{30, 0, 0, 1, 23, 5120};

// How often the portal's chooser was shown in this desktop (headless-session.sh counts).
int chooserCalls() {
  std::ifstream calls(std::string(std::getenv("WL_DIR")) + "/chooser-calls");
  int count = 0;
  for (std::string line; std::getline(calls, line);) ++count;
  return count;
}

bool waitFor(const std::function<bool()>& condition, double seconds = kLimitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct Line {
  unsigned level;
  std::string text;
};

class CastFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WL_DIR") == nullptr || std::getenv("WAYLAND_DISPLAY") == nullptr)
      GTEST_SKIP() << "needs the headless desktop of tests/wayland/run_in_session.sh";
    set_media_port_tracefun([this](unsigned level, const char*, char* text) {
      std::lock_guard<std::mutex> guard(linesLock_);
      lines_.push_back({level, text});
    });
    port_ = createMediaPort();
    ASSERT_NE(port_, nullptr);
    port_->init();
    ASSERT_EQ(port_->setItem(kX264Item), 0);
  }
  void TearDown() override {
    if (port_ != nullptr) port_->stop();
    set_media_port_tracefun(nullptr);
  }

  void startTo(const RtpReceiver& receiver) {
    ASSERT_TRUE(receiver.bound());
    ASSERT_EQ(port_->setDestination("127.0.0.1", receiver.port(), 0), 0);
    ASSERT_EQ(port_->setProfile(&kProfile), 0);
    ASSERT_EQ(port_->start(), 0);
  }

  bool traced(const std::string& part, unsigned level) {
    std::lock_guard<std::mutex> guard(linesLock_);
    for (const Line& line : lines_)
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    return false;
  }

  std::string allLines() {
    std::lock_guard<std::mutex> guard(linesLock_);
    std::string text;
    for (const Line& line : lines_) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }

  MediaStatistics statistics() {
    MediaStatistics result{};
    EXPECT_EQ(getMediaStatistics(port_, &result), 0);
    return result;
  }

  // The capture ends by itself: the statistics say why and a level-2 line says it, while the
  // port stays started until stop(), so that the host's stopMirror still hangs up the call.
  void expectEndedBy(int kind, const std::string& words) {
    ASSERT_TRUE(waitFor([&] { return statistics().captureEnded != kCaptureEndNone; }))
        << "the cast did not end\n" << allLines();
    const MediaStatistics stats = statistics();
    EXPECT_NE(port_->isRunning(), 0);
    EXPECT_EQ(stats.running, 1);
    EXPECT_EQ(stats.captureEnded, kind);
    EXPECT_NE(std::string(stats.captureEndReason).find(words), std::string::npos) << stats.captureEndReason;
    EXPECT_TRUE(traced(words, 2)) << allLines();
  }

  MediaPortIntf* port_ = nullptr;  // never released, as the control library does

 private:
  std::mutex linesLock_;
  std::vector<Line> lines_;
};

using WaylandCast = CastFixture;
using WaylandCastRefused = CastFixture;
using WaylandCastNoPortal = CastFixture;

// The pictures decoded from the first IDR on, and whether any two of them differ.
bool contentChanges(const std::vector<hwencode_test::DecodedPicture>& decoded) {
  for (std::size_t i = 1; i < decoded.size(); ++i)
    if (decoded[i].y != decoded[0].y) return true;
  return false;
}

TEST_F(WaylandCast, TheMonitorReachesTheReceiverAtItsSizeAndASizeChangeRestartsWithAKeyFrame) {
  // The chooser shows at the first start (here it answers at once), not at init nor when the
  // screens are counted.
  EXPECT_EQ(port_->screenCount(), 1);
  EXPECT_EQ(chooserCalls(), 0);
  RtpReceiver receiver;
  startTo(receiver);
  ASSERT_TRUE(receiver.waitForPictures(45, kLimitSeconds)) << allLines();
  EXPECT_EQ(chooserCalls(), 1);
  EXPECT_EQ(port_->isRunning(), 1);
  EXPECT_TRUE(traced("with wayland", 4)) << "the choice of capture is traced\n" << allLines();
  std::string error;
  std::vector<hwencode_test::DecodedPicture> decoded = media_test::decodeFromFirstIdr(receiver.pictures(), &error);
  ASSERT_GE(decoded.size(), 30u) << error;
  EXPECT_EQ(decoded.front().width, 1920);
  EXPECT_EQ(decoded.front().height, 1080);
  // The terminal's clock ticks 20 times a second: in 1.5 s of pictures the screen changed.
  EXPECT_TRUE(contentChanges(decoded));
  EXPECT_EQ(receiver.faults(), "");
  EXPECT_EQ(port_->screenCount(), 1);

  receiver.clear();
  ASSERT_EQ(std::system("swaymsg 'output HEADLESS-1 mode 1280x720@30Hz' >/dev/null"), 0);
  // The first picture at the new size is a key frame that decodes on its own, and the stream
  // goes on from it.
  std::size_t firstSmall = 0;
  const bool restarted = waitFor([&] {
    const std::vector<ReceivedPicture> pictures = receiver.pictures();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (!pictures[i].complete || !pictures[i].idr()) continue;
      const auto alone = hwencode_test::decodeH264({pictures[i].annexB});
      if (!alone.empty() && alone.front().width == 1280) {
        firstSmall = i;
        return pictures.size() >= i + 10;
      }
    }
    return false;
  });
  std::system("swaymsg 'output HEADLESS-1 mode 1920x1080@60Hz' >/dev/null");
  ASSERT_TRUE(restarted) << allLines();
  const std::vector<ReceivedPicture> pictures = receiver.pictures();
  const std::vector<ReceivedPicture> after(pictures.begin() + static_cast<long>(firstSmall), pictures.end());
  decoded = media_test::decodeFromFirstIdr(after, &error);
  ASSERT_GE(decoded.size(), 10u) << error;
  for (const auto& picture : decoded) {
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 720);
  }
  EXPECT_TRUE(traced("1280x720", 4)) << allLines();
}

TEST_F(WaylandCast, StopWhileThePersonChoosesReturnsAndStopSharingEndsTheCast) {
  // The person takes 2 seconds to choose (no token in this client folder yet for a slow pick:
  // the test removes it first so that the chooser shows).
  std::remove("screencast.token");
  ASSERT_EQ(std::system("echo 'slow HEADLESS-1' >\"$WL_DIR/chooser-pick\""), 0);
  RtpReceiver receiver;
  startTo(receiver);
  ASSERT_EQ(port_->isRunning(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // stop() does not wait for the person: it interrupts the portal's chooser.
  port_->stop();
  EXPECT_EQ(port_->isRunning(), 0);
  EXPECT_EQ(statistics().captureEnded, kCaptureEndNone) << "a stop is no failure";

  // The backend answers the next start once the slow chooser returned (within the call limit).
  ASSERT_EQ(std::system("echo HEADLESS-1 >\"$WL_DIR/chooser-pick\""), 0);
  startTo(receiver);
  ASSERT_TRUE(receiver.waitForPictures(5, kLimitSeconds)) << allLines();
  // The portal backend owns the shared screen's node: when it goes, the node goes, as when the
  // person presses "stop sharing".
  const char* backendPid = std::getenv("XDPW_PID");
  ASSERT_NE(backendPid, nullptr);
  ASSERT_EQ(kill(std::atoi(backendPid), SIGTERM), 0);
  expectEndedBy(kCaptureEndStoppedSharing, "sharing stopped");
  // stop() after the end ends the port.
  port_->stop();
  EXPECT_EQ(port_->isRunning(), 0);
}

TEST_F(WaylandCastRefused, StartIsRefusedAndTheCastEndsWithTheRefusal) {
  RtpReceiver receiver;
  startTo(receiver);
  expectEndedBy(kCaptureEndRefused, "refused");
  EXPECT_EQ(receiver.pictureCount(), 0u);
}

TEST_F(WaylandCastNoPortal, WithoutAPortalTheCastEndsAtOnceWithItsReason) {
  RtpReceiver receiver;
  startTo(receiver);
  expectEndedBy(kCaptureEndNoPortal, "no screen-cast portal");
  EXPECT_EQ(receiver.pictureCount(), 0u);
  // The next start tries again (the desktop may have got a portal since) and says so again.
  startTo(receiver);
  expectEndedBy(kCaptureEndNoPortal, "no screen-cast portal");
}

}  // namespace
