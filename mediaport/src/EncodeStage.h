#pragma once
// The encode stage of a stream: encodes the pictures the capture stage hands over (FrameSlot),
// with an IDR where the key-frame pacer or the picture asks for one, and sends each as RTP to
// the box. It starts the encoder the picture's profile and size call for (the hardware plug-in
// or x264, as the picture's encoder choice says), updates it when the profile changes, and lets
// x264 take over, with a key frame, when the hardware encoder fails.
//
// Threads: the encode stage's own thread, from begin() to end(); the pacer's request() comes
// from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Encoder.h"
#include "FrameSlot.h"
#include "KeyFramePacer.h"
#include "RtpPacketizer.h"
#include "StreamStatistics.h"
#include "UdpSender.h"

namespace media {

class EncodeStage {
 public:
  EncodeStage(StreamStatistics& statistics, KeyFramePacer& keyFrames);

  // A new stream to ip:port: a new packetiser (new sequence numbers and SSRC) and socket, no
  // encoder yet.
  void begin(const std::string& ip, std::uint16_t port);
  // Encodes and sends `picture`; false when nothing was sent for it (it counts as dropped).
  bool send(const StagedPicture& picture);
  // The stream ended: the encoder, the socket and the buffers go.
  void end();

 private:
  int startEncoder(const EncoderSettings& settings, EncoderChoice choice);
  void fallBackToX264(const EncoderSettings& settings);
  // The software encoder in place of the current one; false (and no encoder) when it fails.
  bool startX264(const EncoderSettings& settings);

  StreamStatistics& statistics_;
  KeyFramePacer& keyFrames_;
  std::unique_ptr<Encoder> encoder_;
  EncoderSettings encoderSettings_;
  bool forceKeyFrame_ = true;
  EncodedFrame encoded_;
  std::unique_ptr<RtpPacketizer> packetizer_;
  std::vector<RtpPacket> packets_;
  UdpSender sender_;
};

}  // namespace media
