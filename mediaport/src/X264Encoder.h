#pragma once
// H.264 in software with libx264, tuned for a live screen: the preset by index (x264's own
// names), CRF with a VBV maximum and a buffer of about one frame, zero latency (no B-frames, no
// lookahead), sliced threads with an explicit count, SPS and PPS before every IDR, and an IDR
// at least every two seconds so that a receiver that joins late can start.
#include "Encoder.h"

typedef struct x264_t x264_t;

namespace media {

class X264Encoder final : public Encoder {
 public:
  X264Encoder() = default;
  ~X264Encoder() override;
  X264Encoder(const X264Encoder&) = delete;
  X264Encoder& operator=(const X264Encoder&) = delete;

  const char* name() const override { return "x264"; }
  int start(const EncoderSettings& settings) override;
  int update(const EncoderSettings& settings) override;
  int encode(const I420Frame& frame, bool keyFrame, EncodedFrame& out) override;

 private:
  void close();

  x264_t* encoder_ = nullptr;
  EncoderSettings settings_;
  std::int64_t pts_ = 0;
};

}  // namespace media
