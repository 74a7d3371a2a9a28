#include "MediaPortFixture.h"

#include <dlfcn.h>

namespace media_test {

MfxStandInControl& standIn() {
  static void* library = dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_LOCAL);
  static MfxStandInControl* control = [] {
    if (library == nullptr) return static_cast<MfxStandInControl*>(nullptr);
    auto fun = reinterpret_cast<MfxStandInControlFun>(dlsym(library, "mfxStandInControl"));
    return fun != nullptr ? fun() : nullptr;
  }();
  if (control == nullptr) {
    ADD_FAILURE() << "the stand-in runtime is not on LD_LIBRARY_PATH";
    // Callers dereference the result at once, so a missing library still yields a real object
    // beside the recorded failure.
    static MfxStandInControl unused;
    return unused;
  }
  return *control;
}

void MediaPortTest::SetUp() {
  standIn() = MfxStandInControl{};
  // Set before the port is created, so lines written during creation are kept. The callback
  // captures this, so TearDown has to remove it before the fixture dies.
  set_media_port_tracefun([this](unsigned level, const char*, char* text) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back({level, text});
  });
  port = createMediaPort();
  ASSERT_NE(port, nullptr);
  port->init();
}

void MediaPortTest::TearDown() {
  // SetUp's fatal assertion leaves port null, and TearDown still runs then.
  if (port != nullptr) port->stop();
  set_media_port_tracefun(nullptr);
  standIn() = MfxStandInControl{};
}

std::vector<Line> MediaPortTest::linesWith(const std::string& part, unsigned level) {
  std::lock_guard<std::mutex> guard(linesLock);
  std::vector<Line> found;
  for (const Line& line : lines)
    if (line.text.find(part) != std::string::npos && (level == 0 || line.level == level)) found.push_back(line);
  return found;
}

MediaStatistics MediaPortTest::statistics() {
  MediaStatistics result{};
  EXPECT_EQ(getMediaStatistics(port, &result), 0);
  return result;
}

bool MediaPortTest::waitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check covers a condition that came true during the final sleep.
  return condition();
}

void MediaPortTest::startTo(const RtpReceiver& receiver, const StreamProfile& profile) {
  ASSERT_TRUE(receiver.bound());
  ASSERT_EQ(port->setDestination("127.0.0.1", receiver.port(), 0), 0);
  ASSERT_EQ(port->setProfile(&profile), 0);
  ASSERT_EQ(port->start(), 0);
}

std::uint32_t patternFrameNumber(const hwencode_test::DecodedPicture& picture) {
  const int width = picture.width;
  const int cell = width / 64;
  std::uint32_t number = 0;
  for (int i = 0; i < 32; ++i) {
    // Samples the middle half of each cell, highest bit first. At width 640 a cell is 10 wide, so
    // bit 0 averages x 2 to 6 and y 2 to 6. Widths below 128 give no samples and the number 0.
    const int x0 = i * width / 64 + cell / 4;
    long sum = 0;
    int count = 0;
    for (int y = cell / 4; y < cell * 3 / 4; ++y)
      for (int x = x0; x < x0 + cell / 2; ++x) {
        sum += picture.y[static_cast<std::size_t>(y) * width + x];
        ++count;
      }
    number = (number << 1) | (count > 0 && sum / count > 128 ? 1u : 0u);
  }
  return number;
}

}  // namespace media_test
