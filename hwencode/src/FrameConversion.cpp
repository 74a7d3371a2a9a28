#include "FrameConversion.h"

#include <libyuv/convert_from.h>

#include <algorithm>

namespace hwencode {

bool convertIntoSurface(const webrtc::VideoFrame& frame, mfxFrameSurface1& surface) {
  const std::uint8_t* y = frame.buffer(webrtc::kYPlane);
  const std::uint8_t* u = frame.buffer(webrtc::kUPlane);
  const std::uint8_t* v = frame.buffer(webrtc::kVPlane);
  const int width = frame.width();
  const int height = frame.height();
  if (y == nullptr || u == nullptr || v == nullptr || width < 1 || height < 1) return false;
  const int strideY = frame.stride(webrtc::kYPlane);
  const int strideU = frame.stride(webrtc::kUPlane);
  const int strideV = frame.stride(webrtc::kVPlane);
  const int chromaWidth = (width + 1) / 2;
  if (strideY < width || strideU < chromaWidth || strideV < chromaWidth) return false;

  // An odd number of rows or columns still writes a whole chroma sample: bounding the picture
  // by the even part of the surface's size keeps those samples inside the surface.
  const mfxFrameInfo& info = surface.Info;
  const int pitch = surface.Data.Pitch;
  const int pictureWidth = std::min({int{info.CropW}, info.Width & ~1, pitch & ~1});
  const int pictureHeight = std::min(int{info.CropH}, info.Height & ~1);
  const int convertWidth = std::min(width, pictureWidth);
  const int convertHeight = std::min(height, pictureHeight);
  if (surface.Data.Y == nullptr || surface.Data.UV == nullptr || convertWidth < 1 ||
      convertHeight < 1)
    return true;
  libyuv::I420ToNV12(y, strideY, u, strideU, v, strideV, surface.Data.Y, pitch, surface.Data.UV,
                     pitch, convertWidth, convertHeight);
  return true;
}

}  // namespace hwencode
