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
