/*
 * Converts a captured picture to I420 in planes the converter owns, going through a second set of
 * planes when it must also scale. The resulting frame only points into output_, so the next
 * convert() overwrites it.
 */
#include "FrameConverter.h"

#include <libyuv.h>

namespace media {

void FrameConverter::Planes::resize(int w, int h) {
  if (w == width && h == height) return;
  width = w;
  height = h;
  y.assign(static_cast<std::size_t>(w) * h, 0);
  u.assign(static_cast<std::size_t>(w / 2) * (h / 2), 128);
  v.assign(static_cast<std::size_t>(w / 2) * (h / 2), 128);
}

bool FrameConverter::convert(const CapturedPicture& picture, int width, int height, I420Frame& frame) {
  // I420 keeps one chroma sample for 2x2 pixels, so odd sizes lose their last column or row: 1367
  // becomes 1366.
  width &= ~1;
  height &= ~1;
  const int sourceWidth = picture.width & ~1;
  const int sourceHeight = picture.height & ~1;
  // The stride is held against the unrounded width, so a 1367 pixel row needs at least 5468 bytes;
  // a negative stride is refused too.
  if (picture.pixels == nullptr || sourceWidth < 2 || sourceHeight < 2 || width < 2 || height < 2 ||
      picture.stride < picture.width * 4)
    return false;
  output_.resize(width, height);
  // libyuv's "ARGB" is B, G, R, A in memory, as captured.
  if (sourceWidth == width && sourceHeight == height) {
    libyuv::ARGBToI420(picture.pixels, picture.stride, output_.y.data(), width, output_.u.data(),
                       width / 2, output_.v.data(), width / 2, width, height);
  } else {
    // Conversion comes first, at the source size, because I420Scale takes I420 planes.
    full_.resize(sourceWidth, sourceHeight);
    libyuv::ARGBToI420(picture.pixels, picture.stride, full_.y.data(), sourceWidth, full_.u.data(),
                       sourceWidth / 2, full_.v.data(), sourceWidth / 2, sourceWidth, sourceHeight);
    libyuv::I420Scale(full_.y.data(), sourceWidth, full_.u.data(), sourceWidth / 2, full_.v.data(),
                      sourceWidth / 2, sourceWidth, sourceHeight, output_.y.data(), width,
                      output_.u.data(), width / 2, output_.v.data(), width / 2, width, height,
                      libyuv::kFilterBox);
  }
  frame.y = output_.y.data();
  frame.u = output_.u.data();
  frame.v = output_.v.data();
  frame.strideY = width;
  frame.strideU = frame.strideV = width / 2;
  frame.width = width;
  frame.height = height;
  frame.captureTimeUs = picture.captureTimeUs;
  return true;
}

}  // namespace media
