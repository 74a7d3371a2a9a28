#pragma once
// H.264 on the hardware encoder, through the plug-in libHwEncode.so. The plug-in is loaded once
// per process with dlopen, by that file name, from the folder this library itself was loaded
// from, and never unloaded; its trace lines join ours. The plug-in only takes a bit rate: the
// profile's maximum is its target, CRF and preset do not apply.
//
// The plug-in reports a lost device by handing out no pictures, not by an error: an encoder
// that gives no picture for a second of frames counts as failed.
#include <memory>

#include "Encoder.h"
#include "H264Encoder.h"

namespace media {

class PluginEncoder final : public Encoder, private webrtc::EncodedSink {
 public:
  // An encoder on the plug-in, or null when the plug-in is missing or yields none. Encode thread.
  static std::unique_ptr<PluginEncoder> create();
  // Whether the plug-in yields an encoder here; makes one and lets it go. Any thread.
  static bool available();

  ~PluginEncoder() override;
  PluginEncoder(const PluginEncoder&) = delete;
  PluginEncoder& operator=(const PluginEncoder&) = delete;

  const char* name() const override { return "hardware"; }
  int start(const EncoderSettings& settings) override;
  int update(const EncoderSettings& settings) override;
  int encode(const I420Frame& frame, bool keyFrame, EncodedFrame& out) override;

 private:
  explicit PluginEncoder(H264Encoder* encoder);
  std::int32_t onEncoded(webrtc::EncodedPicture& picture, const webrtc::CodecSpecificInfo* info,
                         const webrtc::FragmentTable* fragments) override;

  H264Encoder* encoder_;  // deleted through its virtual destructor, on the plug-in's heap
  EncoderSettings settings_;
  bool started_ = false;
  int framesWithoutPicture_ = 0;
  EncodedFrame* pending_ = nullptr;  // where onEncoded writes, during encode()
  bool delivered_ = false;
};

}  // namespace media
