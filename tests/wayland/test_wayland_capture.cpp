// Capture through the desktop portal in a real headless Wayland desktop (run_in_session.sh
// starts it; headless-session.sh says what runs and how the chooser plays the person).
// The suites are run one per desktop: PatchedBackend, StopSharing and PortalQuits with the portal
// backend that casts from shared memory, StockBackend with Debian's backend, which refuses to cast
// without a GPU, NoPortal with nothing on the bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "wayland/WaylandSource.h"

namespace {

using media::CaptureFailure;
using media::CapturedPicture;
using media::WaylandSource;
using Clock = std::chrono::steady_clock;

// Every wait in these tests ends at this limit; a hang fails the test instead of blocking it.
constexpr auto kLimit = std::chrono::seconds(10);

std::string workDir() {
  const char* dir = std::getenv("WL_DIR");
  return dir != nullptr ? dir : "";
}

#define REQUIRE_SESSION()                                                          \
  if (workDir().empty() || std::getenv("WAYLAND_DISPLAY") == nullptr)              \
  GTEST_SKIP() << "needs the headless desktop of tests/wayland/run_in_session.sh"

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

int chooserCalls() {
  const std::string calls = readFile(workDir() + "/chooser-calls");
  int count = 0;
  for (char c : calls) count += c == '\n';
  return count;
}

void sway(const std::string& command) {
  ASSERT_EQ(std::system(("swaymsg '" + command + "' >/dev/null").c_str()), 0) << command;
}

// Runs open() on another thread, so that a hang shows as a failure after the limit.
int openWithin(WaylandSource& source, int screen) {
  auto opened = std::async(std::launch::async, [&] { return source.open(screen); });
  if (opened.wait_for(kLimit) != std::future_status::ready) {
    source.interrupt();
    ADD_FAILURE() << "open() did not return within the limit";
  }
  return opened.get();
}

// Captures until `done` holds for a picture or the limit passes; false on the limit.
template <typename Done>
bool captureUntil(WaylandSource& source, CapturedPicture& picture, Done done) {
  const auto deadline = Clock::now() + kLimit;
  while (Clock::now() < deadline) {
    if (source.capture(picture) == media::kCaptureOk && done(picture)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string pixelsOf(const CapturedPicture& picture) {
  return std::string(reinterpret_cast<const char*>(picture.pixels),
                     static_cast<std::size_t>(picture.stride) * picture.height);
}

class PatchedBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SESSION();
    tokenPath_ = workDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".token";
    writeFile(workDir() + "/chooser-pick", "HEADLESS-1\n");
  }
  std::string tokenPath_;
};

TEST_F(PatchedBackend, CastsTheMonitorAtItsSizeWithChangingContentAndRepeatsAStillPicture) {
  WaylandSource source(tokenPath_, WaylandSource::Limits());
  ASSERT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
  EXPECT_EQ(WaylandSource::grantedStreams(), 1);
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.width, 1920);
  EXPECT_EQ(picture.height, 1080);
  EXPECT_EQ(picture.stride, 1920 * 4);
  // The desktop itself, not a black picture: the terminal fills the screen with its dark grey
  // background and lighter text.
  const std::string first = pixelsOf(picture);
  const std::uint8_t* corner = picture.pixels + 1070 * picture.stride + 1910 * 4;
  EXPECT_GT(corner[0] + corner[1] + corner[2], 0) << "an all-black screen";
  EXPECT_NE(first.find_first_not_of(first.substr(0, 4)), std::string::npos) << "a picture of one colour";
  // The terminal's clock changes the screen.
  EXPECT_TRUE(captureUntil(source, picture, [&](const CapturedPicture& p) { return pixelsOf(p) != first; }));
  // Faster than the screen changes, capture() still answers every time: a repeat.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(source.capture(picture), media::kCaptureOk);
    ASSERT_EQ(picture.width, 1920);
  }
}

TEST_F(PatchedBackend, KeepsTheRestoreTokenAndTheNextCastSkipsTheChooser) {
  const int callsBefore = chooserCalls();
  {
    WaylandSource source(tokenPath_, WaylandSource::Limits());
    ASSERT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
  }
  EXPECT_EQ(chooserCalls(), callsBefore + 1);
  const std::string token = readFile(tokenPath_);
  ASSERT_FALSE(token.empty());
  struct stat info {};
  ASSERT_EQ(stat(tokenPath_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the user may read the token";

  // The person would not be asked: the chooser would now cancel, yet the cast starts.
  writeFile(workDir() + "/chooser-pick", "");
  WaylandSource again(tokenPath_, WaylandSource::Limits());
  ASSERT_EQ(openWithin(again, 0), media::kCaptureOk) << again.endReason();
  EXPECT_EQ(chooserCalls(), callsBefore + 1);
  CapturedPicture picture;
  ASSERT_EQ(again.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.width, 1920);
  // The portal may hand out a new token each time; whatever is in the file must be usable.
  EXPECT_FALSE(readFile(tokenPath_).empty());
}

TEST_F(PatchedBackend, ABadTokenFileIsIgnoredAndThePersonIsAsked) {
  const int callsBefore = chooserCalls();
  writeFile(tokenPath_, std::string("not a\x01 token\n") + std::string(300, 'x'));
  WaylandSource source(tokenPath_, WaylandSource::Limits());
  ASSERT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
  EXPECT_EQ(chooserCalls(), callsBefore + 1);
  const std::string token = readFile(tokenPath_);
  EXPECT_EQ(token.find("not a"), std::string::npos) << "replaced by the portal's token";
  EXPECT_LT(token.size(), 100u);
}

TEST_F(PatchedBackend, ASizeChangeGivesPicturesOfTheNewSize) {
  WaylandSource source(tokenPath_, WaylandSource::Limits());
  ASSERT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  ASSERT_EQ(picture.width, 1920);
  sway("output HEADLESS-1 mode 1280x720@30Hz");
  const bool resized = captureUntil(source, picture, [](const CapturedPicture& p) { return p.width == 1280; });
  sway("output HEADLESS-1 mode 1920x1080@60Hz");
  ASSERT_TRUE(resized) << "still " << picture.width << "x" << picture.height;
  EXPECT_EQ(picture.height, 720);
  EXPECT_EQ(picture.stride, 1280 * 4);
}

// Whether the window with this application id is on the desktop.
bool windowShown(const std::string& appId) {
  return std::system(("swaymsg -t get_tree | grep -q '\"app_id\": \"" + appId + "\"'").c_str()) == 0;
}

TEST_F(PatchedBackend, ASecondOutputIsOfferedAndCanBeCast) {
  sway("create_output");
  sway("output HEADLESS-2 mode 1024x768@30Hz position 1920 0");
  // A clock on the new output too. On a screen where nothing changes the compositor hands out
  // one picture and then none until something does, and a stream that is just starting may
  // miss that one.
  sway("focus output HEADLESS-2");
  sway("exec foot --app-id lumo-second-clock sh -c \"while :; do date +%T.%N; sleep 0.05; done\"");
  const auto shownBy = Clock::now() + kLimit;
  while (!windowShown("lumo-second-clock") && Clock::now() < shownBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sway("focus output HEADLESS-1");
  ASSERT_TRUE(windowShown("lumo-second-clock")) << "the clock did not start on the second output";
  writeFile(workDir() + "/chooser-pick", "HEADLESS-2\n");
  WaylandSource source(tokenPath_, WaylandSource::Limits());
  const int opened = openWithin(source, 0);
  const std::string offered = readFile(workDir() + "/chooser-offered");
  sway("[app_id=lumo-second-clock] kill");
  sway("output HEADLESS-2 disable");
  ASSERT_EQ(opened, media::kCaptureOk) << source.endReason();
  EXPECT_NE(offered.find("HEADLESS-1\n"), std::string::npos) << offered;
  EXPECT_NE(offered.find("HEADLESS-2\n"), std::string::npos) << offered;
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  EXPECT_EQ(picture.width, 1024);
  EXPECT_EQ(picture.height, 768);
  // The portal grants one stream per choice: there is no second screen to set.
  EXPECT_EQ(source.open(1), media::kCaptureNoScreen);
}

TEST_F(PatchedBackend, ACancelledChoiceEndsTheCastWithItsReason) {
  writeFile(workDir() + "/chooser-pick", "");
  WaylandSource source(tokenPath_, WaylandSource::Limits());
  EXPECT_EQ(openWithin(source, 0), media::kCaptureEnded);
  EXPECT_EQ(source.failure(), CaptureFailure::cancelled);
  EXPECT_NE(std::string(source.endReason()).find("cancelled"), std::string::npos) << source.endReason();
  CapturedPicture picture;
  EXPECT_NE(source.capture(picture), media::kCaptureOk);
}

TEST(StopSharing, StoppingWhileThePersonChoosesEndsTheWaitAtOnce) {
  REQUIRE_SESSION();
  writeFile(workDir() + "/chooser-pick", "slow HEADLESS-1\n");
  WaylandSource source(workDir() + "/slow.token", WaylandSource::Limits());
  auto opened = std::async(std::launch::async, [&] { return source.open(0); });
  // Once the chooser shows, the person is "choosing" for 2 seconds.
  const auto deadline = Clock::now() + kLimit;
  while (chooserCalls() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(chooserCalls(), 0);
  source.interrupt();
  // The wait ends before the person chose: the interrupted wait is the answer, not a refusal
  // from the portal, which would only come after the choice.
  ASSERT_EQ(opened.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(opened.get(), media::kCaptureEnded);
  EXPECT_EQ(source.failure(), CaptureFailure::aborted);
  // The source works again afterwards (the backend is free once the chooser returned).
  writeFile(workDir() + "/chooser-pick", "HEADLESS-1\n");
  EXPECT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
}

TEST(StopSharing, TheStreamEndingEndsTheCapture) {
  REQUIRE_SESSION();
  const char* backendPid = std::getenv("XDPW_PID");
  ASSERT_NE(backendPid, nullptr);
  WaylandSource source(workDir() + "/stop.token", WaylandSource::Limits());
  ASSERT_EQ(openWithin(source, 0), media::kCaptureOk) << source.endReason();
  CapturedPicture picture;
  ASSERT_EQ(source.capture(picture), media::kCaptureOk);
  // The backend owns the shared screen's node: when it goes, the node goes, as when the
  // person presses "stop sharing".
  ASSERT_EQ(kill(std::atoi(backendPid), SIGTERM), 0);
  const auto deadline = Clock::now() + kLimit;
  int result = media::kCaptureOk;
  while (Clock::now() < deadline && (result = source.capture(picture)) == media::kCaptureOk)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, media::kCaptureEnded);
  EXPECT_EQ(source.failure(), CaptureFailure::streamEnded);
  EXPECT_NE(std::string(source.endReason()).find("sharing stopped"), std::string::npos) << source.endReason();
}

TEST(PortalQuits, APortalThatQuitsWhileThePersonChoosesEndsTheWait) {
  REQUIRE_SESSION();
  const char* portalPid = std::getenv("XDP_PID");
  ASSERT_NE(portalPid, nullptr);
  writeFile(workDir() + "/chooser-pick", "slow HEADLESS-1\n");
  WaylandSource source(workDir() + "/quit.token", WaylandSource::Limits());
  auto opened = std::async(std::launch::async, [&] { return source.open(0); });
  const auto deadline = Clock::now() + kLimit;
  while (chooserCalls() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(chooserCalls(), 0);
  ASSERT_EQ(kill(std::atoi(portalPid), SIGKILL), 0);
  if (opened.wait_for(kLimit) != std::future_status::ready) source.interrupt();
  EXPECT_EQ(opened.get(), media::kCaptureEnded);
  EXPECT_EQ(source.failure(), CaptureFailure::noPortal) << source.endReason();
}

TEST(StockBackend, StartIsRefusedAndTheCaptureEndsWithTheRefusal) {
  REQUIRE_SESSION();
  WaylandSource source(workDir() + "/stock.token", WaylandSource::Limits());
  EXPECT_EQ(openWithin(source, 0), media::kCaptureEnded);
  EXPECT_EQ(source.failure(), CaptureFailure::refused);
  EXPECT_NE(std::string(source.endReason()).find("refused"), std::string::npos) << source.endReason();
  CapturedPicture picture;
  EXPECT_NE(source.capture(picture), media::kCaptureOk);
}

TEST(NoPortal, OpenFailsPromptlyWithNoPortal) {
  REQUIRE_SESSION();
  WaylandSource source(workDir() + "/none.token", WaylandSource::Limits());
  EXPECT_EQ(openWithin(source, 0), media::kCaptureEnded);
  // Not timedOut: the bus says at once that nobody owns the portal's name, and that is
  // taken as the answer instead of waiting out a limit.
  EXPECT_EQ(source.failure(), CaptureFailure::noPortal);
  EXPECT_NE(std::string(source.endReason()).find("no screen-cast portal"), std::string::npos) << source.endReason();
}

}  // namespace
