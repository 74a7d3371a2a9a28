/*
 * Makes pictures without a display: the constructor paints a fixed background once, open() copies
 * it into the working picture, and capture() changes that copy in place. The caller gets a pointer
 * into the working picture, not a copy, so the contents hold only until the next capture() or
 * open().
 */
#include "TestPatternSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "MediaClock.h"

namespace media {

namespace {

void setPixel(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 255;
}

}  // namespace

// A width of at least 64 keeps width / 64, the side of a frame-number cell, from becoming zero.
TestPatternSource::TestPatternSource(int width, int height)
    : width_(std::max(width, 64)), height_(std::max(height, 16)), barWidth_(std::max(width_ / 16, 4)) {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  background_.resize(stride * height_);
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = background_.data() + y * stride;
    for (int x = 0; x < width_; ++x)
      setPixel(row + x * 4, static_cast<std::uint8_t>(x * 255 / width_),
               static_cast<std::uint8_t>(y * 255 / height_),
               static_cast<std::uint8_t>(128 + ((x / 32 + y / 32) % 2) * 64));
  }
}

int TestPatternSource::open(int screenIndex) {
  if (screenIndex != 0) return kCaptureNoScreen;
  pixels_ = background_;
  frameNumber_ = 0;
  barColumn_ = -1;
  return kCaptureOk;
}

// Painting and restoring clamp the column alike, so a restore covers exactly what was painted. At
// width 1920 the bar is 120 wide, and columns above 1800 all land on 1800.
void TestPatternSource::paintBar(int column, bool restore) {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  const int first = width_ / 64;  // below the frame-number cells
  const int x0 = std::min(column, width_ - barWidth_);
  for (int y = first; y < height_; ++y) {
    std::uint8_t* row = pixels_.data() + y * stride + x0 * 4;
    if (restore) {
      std::memcpy(row, background_.data() + y * stride + x0 * 4, barWidth_ * 4);
    } else {
      for (int x = 0; x < barWidth_; ++x) setPixel(row + x * 4, 250, 250, static_cast<std::uint8_t>(y));
    }
  }
}

// The highest bit comes first: number 5 makes cells 29 and 31 white. All 32 cells are rewritten
// each time, so they need no restoring.
void TestPatternSource::paintFrameNumber(std::uint32_t number) {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  const int cell = width_ / 64;
  for (int i = 0; i < 32; ++i) {
    const std::uint8_t level = ((number >> (31 - i)) & 1u) != 0 ? 255 : 0;
    const int x0 = i * width_ / 64;
    for (int y = 0; y < cell; ++y) std::memset(pixels_.data() + y * stride + x0 * 4, level, cell * 4);
  }
}

int TestPatternSource::capture(CapturedPicture& picture) {
  if (pixels_.empty()) return kCaptureFailed;
  // The old bar must go while barColumn_ still holds its place; -1 means none since open().
  if (barColumn_ >= 0) paintBar(barColumn_, true);
  barColumn_ = static_cast<int>((frameNumber_ * 8u) % static_cast<std::uint32_t>(width_));
  paintBar(barColumn_, false);
  paintFrameNumber(frameNumber_);
  ++frameNumber_;
  picture.pixels = pixels_.data();
  picture.stride = width_ * 4;
  picture.width = width_;
  picture.height = height_;
  picture.captureTimeUs = nowMicros();
  return kCaptureOk;
}

const CaptureBackend& testPatternBackend() {
  static const CaptureBackend backend{
      "pattern", [] { return true; }, [] { return 1; },
      []() -> std::unique_ptr<CaptureSource> { return std::make_unique<TestPatternSource>(); }};
  return backend;
}

}  // namespace media
