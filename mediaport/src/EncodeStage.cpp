/*
 * Turns staged pictures into RTP packets on a UDP socket. begin() makes the packetizer and opens
 * the socket, send() handles one picture at a time, and end() frees it all; send() uses the
 * packetizer unchecked, so it belongs between the two. The first picture starts the encoder, and
 * whenever encoder_ is null the next picture tries to start one again.
 */
#include "EncodeStage.h"

#include <chrono>

#include "MediaClock.h"
#include "MediaTrace.h"
#include "PluginEncoder.h"
#include "ProfileLimits.h"
#include "X264Encoder.h"

namespace media {

EncodeStage::EncodeStage(StreamStatistics& statistics, KeyFramePacer& keyFrames)
    : statistics_(statistics), keyFrames_(keyFrames) {}

void EncodeStage::begin(const std::string& ip, std::uint16_t port) {
  packetizer_ = std::make_unique<RtpPacketizer>();
  const int opened = sender_.open(ip.c_str(), port);
  if (opened != 0)
    trace(kTraceFailure, "MediaStream: no socket to %s:%u (%d), nothing is sent", ip.c_str(), port, opened);
  encoder_.reset();
  forceKeyFrame_ = true;
}

void EncodeStage::end() {
  encoder_.reset();
  sender_.close();
  // Nothing made for this stream outlives it.
  encoded_ = EncodedFrame{};
  packetizer_.reset();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<RtpPacket>().swap(packets_);
}

int EncodeStage::startEncoder(const EncoderSettings& settings, EncoderChoice choice) {
  // The old encoder goes before the new one is made, so a failure below leaves none.
  encoder_.reset();
  if (choice != EncoderChoice::kX264) {
    std::unique_ptr<PluginEncoder> plugin = PluginEncoder::create();
    if (plugin != nullptr && plugin->start(settings) == 0) {
      encoder_ = std::move(plugin);
      encoderSettings_ = settings;
      trace(kTraceInfo, "MediaStream: encoding %dx%d on the hardware encoder", settings.width, settings.height);
      return 0;
    }
    if (plugin != nullptr)
      trace(kTraceFailure, "MediaStream: the hardware encoder did not start, x264 takes over");
  }
  return startX264(settings) ? 0 : kEncoderFailed;
}

bool EncodeStage::startX264(const EncoderSettings& settings) {
  encoder_.reset();
  auto software = std::make_unique<X264Encoder>();
  if (software->start(settings) != 0) return false;
  encoder_ = std::move(software);
  encoderSettings_ = settings;
  return true;
}

// x264 then stays, whatever encoder later pictures choose, until encoder_ is reset or the size
// changes: only then does send() call startEncoder().
void EncodeStage::fallBackToX264(const EncoderSettings& settings) {
  trace(kTraceFailure, "MediaStream: the %s encoder failed, x264 takes over with a key frame",
        encoder_ != nullptr ? encoder_->name() : "");
  startX264(settings);
  forceKeyFrame_ = true;
}

bool EncodeStage::send(const StagedPicture& picture) {
  const I420Frame& frame = picture.frame;
  if (picture.restartEncoder) encoder_.reset();
  if (picture.keyFrame) forceKeyFrame_ = true;
  EncoderSettings wanted = encoderSettings(picture.profile, frame.width, frame.height);
  // The frame's own size wins over the profile's, as the encoder must match the planes it is
  // given.
  wanted.width = frame.width;
  wanted.height = frame.height;
  // A new size needs a new encoder, while other settings go through update(): from 25 to 30 fps at
  // the same size the encoder stays.
  if (encoder_ == nullptr || wanted.width != encoderSettings_.width ||
      wanted.height != encoderSettings_.height) {
    if (startEncoder(wanted, picture.encoder) != 0) {
      trace(kTraceFailure, "MediaStream: no encoder for %dx%d", wanted.width, wanted.height);
      return false;
    }
    forceKeyFrame_ = true;
  } else if (wanted != encoderSettings_) {
    if (encoder_->update(wanted) != 0) fallBackToX264(wanted);
    encoderSettings_ = wanted;
  }
  if (encoder_ == nullptr) return false;
  // Asked on every picture, a forced one too, so that a forced IDR answers the requests before it.
  const bool requested = keyFrames_.keyFrameDue(encoderSettings_.framerate);
  const bool keyFrame = requested || forceKeyFrame_;
  forceKeyFrame_ = false;
  const std::int64_t encodeStart = nowMicros();
  int result = encoder_->encode(frame, keyFrame, encoded_);
  // x264 has nothing to fall back to. For another encoder the same frame is tried once more, as an
  // IDR, because the new encoder has no earlier picture to predict from.
  if (result == kEncoderFailed && std::string(encoder_->name()) != "x264") {
    fallBackToX264(wanted);
    if (encoder_ == nullptr) return false;
    forceKeyFrame_ = false;
    result = encoder_->encode(frame, true, encoded_);
  }
  if (result != kEncodedPicture) {
    if (result == kEncoderFailed) {
      trace(kTraceFailure, "MediaStream: x264 failed, starting it again");
      encoder_.reset();
    }
    return false;
  }
  // Reached only when a picture came out, so frames that gave none do not move the pacer's count.
  keyFrames_.encoded(encoded_.keyFrame);
  const std::int64_t encodeEnd = nowMicros();
  // After a fallback this time also holds the failed attempt and the start of x264.
  statistics_.encoded(static_cast<double>(encodeEnd - encodeStart) / 1000.0);
  encoded_.captureTimeUs = frame.captureTimeUs;
  packetizer_->packetize(encoded_, packetizer_->rtpTime(frame.captureTimeUs), packets_);
  const std::size_t delivered = sender_.send(packets_);
  std::size_t payload = 0;
  for (const RtpPacket& packet : packets_) payload += packet.headerSize + packet.payloadSize;
  const double captureToSent = static_cast<double>(nowMicros() - frame.captureTimeUs) / 1000.0;
  statistics_.sent(payload, packets_.size(), packets_.size() - delivered, captureToSent, encoded_.width,
                   encoded_.height, encoder_->name());
  return true;
}

}  // namespace media
