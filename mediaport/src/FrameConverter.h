#pragma once
// Turns a captured picture (32-bit B, G, R, X) into the I420 frame the encoders take, at the
// encoded size: converted in place when the sizes match, otherwise converted and then scaled
// with a box filter. The planes are allocated when the size changes and reused otherwise.
// One thread at a time (the media thread, which captures).
#include <cstdint>
#include <vector>

#include "CaptureSource.h"

namespace media {

struct I420Frame {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
  int width = 0;
  int height = 0;
  std::int64_t captureTimeUs = 0;
};

class FrameConverter {
 public:
  // Converts `picture` into a frame of width x height (both even, at least 2). False when the
  // picture is unusable (no pixels, odd sizes are rounded down).
  bool convert(const CapturedPicture& picture, int width, int height, I420Frame& frame);

 private:
  struct Planes {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
    int width = 0;
    int height = 0;
    void resize(int w, int h);
  };
  Planes full_;    // at the picture's size, when scaling
  Planes output_;  // at the encoded size
};

}  // namespace media
