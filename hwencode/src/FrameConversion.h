#pragma once
// Fills the encoder's NV12 input surface from a host frame.
#include <mfxstructures.h>

#include "H264Encoder.h"

namespace hwencode {

// Converts the I420 `frame` into `surface` (Y at Data.Y, interleaved UV at Data.UV, both with
// stride Data.Pitch). Only the part of the frame that lies inside the surface's picture
// (Info.CropW x Info.CropH, never more than Info.Width x Info.Height) is converted, into the
// surface's top-left corner; surface pixels outside the frame's size are not written. A frame
// larger than the picture therefore loses its right and bottom edges.
// False, with nothing written, for a frame without planes, with a width or height below 1, or
// with a stride shorter than its plane's row.
bool convertIntoSurface(const webrtc::VideoFrame& frame, mfxFrameSurface1& surface);

}  // namespace hwencode
