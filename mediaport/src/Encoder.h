#pragma once
// The H.264 encoder: one interface, two implementations (the hardware plug-in and x264).
// An encoder is made, used and deleted on the encode stage's thread only and has no lock.
#include <cstdint>
#include <vector>

#include "FrameConverter.h"

namespace media {

// Which encoder a stream uses (the media items).
enum class EncoderChoice {
  kAutomatic = 0,  // the hardware plug-in when it yields an encoder, else x264
  kHardware = 1,   // the hardware plug-in; x264 takes over when it fails
  kX264 = 2,       // x264 only; the plug-in is not loaded
};

struct EncoderSettings {
  int width = 0;       // even, at least 16
  int height = 0;
  int framerate = 30;  // 1 to 240
  int preset = 1;      // x264 preset index, 0 (ultrafast) to 9 (placebo)
  int crf = 23;        // 0 to 51
  int maxKbps = 10240; // the most the stream may carry
  int threads = 4;     // sliced threads where the encoder has them

  bool operator==(const EncoderSettings& other) const {
    return width == other.width && height == other.height && framerate == other.framerate &&
           preset == other.preset && crf == other.crf && maxKbps == other.maxKbps &&
           threads == other.threads;
  }
  bool operator!=(const EncoderSettings& other) const { return !(*this == other); }
};

// One NAL unit of a picture: `offset` is its header byte (after the start code) in the picture's
// bytes, `length` runs to the end of the unit.
struct NalUnit {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One encoded picture, an Annex B byte stream in memory the encoder owns: valid until the next
// encode() or the encoder's end.
struct EncodedFrame {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::vector<NalUnit> nals;  // reused from picture to picture
  bool keyFrame = false;      // an IDR picture, with SPS and PPS before it
  int width = 0;
  int height = 0;
  std::int64_t captureTimeUs = 0;
};

constexpr int kEncodedPicture = 1;  // encode(): `out` holds a picture
constexpr int kNoPicture = 0;       // encode(): the frame was taken or dropped, nothing out yet
constexpr int kEncoderFailed = -1;  // start(), update(), encode(): give way to another encoder

class Encoder {
 public:
  virtual ~Encoder() = default;
  // The name the media items use: "hardware" or "x264".
  virtual const char* name() const = 0;
  // Prepares for `settings`; 0 or kEncoderFailed.
  virtual int start(const EncoderSettings& settings) = 0;
  // Takes new settings while streaming: rate and quality in place where the encoder can, a
  // restart (beginning with an IDR) where it cannot. 0 or kEncoderFailed.
  virtual int update(const EncoderSettings& settings) = 0;
  // Encodes one frame of the started size; `keyFrame` makes it an IDR picture.
  virtual int encode(const I420Frame& frame, bool keyFrame, EncodedFrame& out) = 0;
};

}  // namespace media
