#pragma once
// The H.264 encoder on one Media SDK hardware session.
//
// Lifecycle: constructed (session open, no encoder, no surface buffer); initialised (encoder
// running, surface buffer present); released (encoder closed, surface buffer freed, session kept).
// A lost or failed device rebuilds the session with the same parameters (FullReset) and makes the
// next frame an IDR frame. When no new session can be had the encoder stays without one and drops
// every frame until InitializeEncoder succeeds again.
//
// Not thread-safe: one host thread at a time, and the sink is called on that thread.
#include <mfxvideo.h>

#include <cstdint>
#include <memory>

#include "H264Encoder.h"

class IntelH264Encoder final : public H264Encoder {
 public:
  // Output buffer and bitstream capacity.
  static constexpr std::uint32_t kOutputBufferSize = 5253120;
  static constexpr std::uint16_t kSurfaceAlignment = 32;
  static constexpr int kBusySleeps = 10;  // of 1 ms each
  // InitializeEncoder: no settings, or the Media SDK refused them (or there is no session).
  static constexpr std::int32_t kNoSettings = -2;
  static constexpr std::int32_t kInitRefused = -1;
  // FullReset: the encoder does not run again.
  static constexpr int kResetFailed = -1;

  // Opens the hardware session; throws std::runtime_error("Failed to init mfxSession.") when
  // there is none.
  IntelH264Encoder();
  ~IntelH264Encoder() override;
  IntelH264Encoder(const IntelH264Encoder&) = delete;
  IntelH264Encoder& operator=(const IntelH264Encoder&) = delete;

  std::int32_t InitializeEncoder(const webrtc::CodecSettings* settings, std::int32_t numberOfCores,
                                 std::uint32_t maxPayloadSize) override;
  std::int32_t SetEncodedSink(webrtc::EncodedSink* sink) override;
  std::int32_t ReleaseEncoder() override;
  std::int32_t EncodeFrame(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo* info,
                           const std::vector<webrtc::VideoFrameType>* frameTypes) override;
  std::int32_t UpdateChannelState(std::uint32_t packetLoss, std::int64_t roundTripMs) override;
  std::int32_t UpdateTargetRates(std::uint32_t bitrateKbps, std::uint32_t frameRate) override;
  std::int32_t RequestIdrFrame() override;
  std::int32_t ForceIdrFrame() override;

 private:
  // Closes any open session and opens a new hardware one; false (and no session) without one.
  bool OpenSession();
  // A new session with the kept parameters after a lost or failed device: 0 when the encoder
  // runs again, kResetFailed when it is left without a session.
  int FullReset();
  void closeSession();

  webrtc::EncodedSink* sink_ = nullptr;
  std::uint8_t payloadType_ = 0;
  webrtc::EncodedPicture picture_;
  bool idrRequested_ = false;
  mfxSession session_ = nullptr;
  mfxFrameInfo frameInfo_{};
  mfxFrameSurface1 surface_{};
  mfxVideoParam videoParams_{};
  // picture_.buffer points into it.
  std::unique_ptr<std::uint8_t[]> outputBuffer_;
  // surface_.Data's planes point into it; null before InitializeEncoder and after ReleaseEncoder.
  std::unique_ptr<std::uint8_t[]> surfaceBuffer_;
  // Frames dropped for want of a session are traced once, not once per frame.
  bool noSessionTraced_ = false;
};
