#pragma once
// What the tests of the media library share: a port made by the library's factory (never
// released, as the control library uses it), the trace lines it wrote, a receiver on loopback,
// and the stand-in Media SDK runtime's control block.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaPortIntf.h"
#include "MfxStandIn.h"
#include "RtpReceiver.h"

namespace media_test {

struct Line {
  unsigned level;
  std::string text;
};

// Items of the media port.
constexpr int kAutomatic = 0;
constexpr int kHardware = 1;
constexpr int kX264 = 2;

MfxStandInControl& standIn();

class MediaPortTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Lines whose text contains `part` (at `level`, any when 0).
  std::vector<Line> linesWith(const std::string& part, unsigned level = 0);
  MediaStatistics statistics();
  // Waits up to `seconds` for `condition`.
  static bool waitFor(const std::function<bool()>& condition, double seconds);
  // Starts the port towards `receiver` with `profile`.
  void startTo(const RtpReceiver& receiver, const StreamProfile& profile);

  MediaPortIntf* port = nullptr;
  std::mutex linesLock;
  std::vector<Line> lines;
};

// The frame number the test pattern carries in its top row, read from a decoded picture.
std::uint32_t patternFrameNumber(const hwencode_test::DecodedPicture& picture);

}  // namespace media_test
