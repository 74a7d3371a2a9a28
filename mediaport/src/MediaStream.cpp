#include "MediaStream.h"

#include <algorithm>
#include <chrono>

#include "CaptureBackends.h"
#include "MediaTrace.h"
#include "PluginEncoder.h"
#include "X264Encoder.h"
#include "platform/ThreadName.h"

namespace media {

namespace {

constexpr int kBlankWidth = 1280;  // the still picture when no picture was ever taken
constexpr int kBlankHeight = 720;

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int x264Threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

}  // namespace

MediaStream::MediaStream(StreamStatistics& statistics) : statistics_(statistics) {}

MediaStream::~MediaStream() { stop(); }

void MediaStream::start(const StreamSetup& setup) {
  if (running_.load()) {
    trace(kTraceRefused, "MediaStream::start: already running");
    return;
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    pending_ = setup;
    changes_ = Changes{};
  }
  setup_ = setup;
  keyFrames_.reset();
  running_.store(true);
  statistics_.setRunning(true);
  thread_ = std::thread([this] { run(); });
}

void MediaStream::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    if (source_ != nullptr) source_->interrupt();
  }
  if (thread_.joinable()) thread_.join();
  if (running_.exchange(false)) trace(kTraceInfo, "MediaStream::stop: stopped");
  statistics_.setRunning(false);
}

void MediaStream::changeProfile(const StreamProfile& profile) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.profile = profile;
  changes_.profile = true;
}

void MediaStream::changeScreen(int screen) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.screen = screen;
  changes_.screen = true;
}

void MediaStream::changeEncoder(EncoderChoice encoder) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.encoder = encoder;
  changes_.encoder = true;
}

void MediaStream::displayChanged(const StreamProfile& profile) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.profile = profile;
  changes_.profile = true;
  changes_.display = true;
}

EncoderSettings MediaStream::encoderSettings(int pictureWidth, int pictureHeight) const {
  EncoderSettings settings;
  const StreamProfile& profile = setup_.profile;
  if (profile.width != 0 && profile.height != 0) {
    settings.width = static_cast<int>(profile.width) & ~1;
    settings.height = static_cast<int>(profile.height) & ~1;
  } else {
    settings.width = pictureWidth & ~1;
    settings.height = pictureHeight & ~1;
  }
  settings.framerate = static_cast<int>(profile.framerate);
  settings.preset = static_cast<int>(profile.preset);
  settings.crf = static_cast<int>(profile.rf);
  settings.maxKbps = static_cast<int>(profile.maxbitrate);
  settings.threads = x264Threads();
  return settings;
}

void MediaStream::openSource(std::int64_t nowUs) {
  if (source_ == nullptr) {
    const CaptureBackend& backend = chooseCaptureBackend();
    std::unique_ptr<CaptureSource> created = backend.create();
    std::lock_guard<std::mutex> guard(sourceLock_);
    source_ = std::move(created);
  }
  {
    // A stop that came before the source existed still reaches it.
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) source_->interrupt();
  }
  const int result = source_->open(setup_.screen);
  sourceOpen_ = result == kCaptureOk;
  if (result == kCaptureEnded) {
    endByCapture();
  } else if (sourceOpen_) {
    trace(kTraceInfo, "MediaStream: capturing screen %d with %s", setup_.screen, source_->name());
  } else {
    trace(kTraceFailure, "MediaStream: cannot capture screen %d with %s (%d), still picture until it can",
          setup_.screen, source_->name(), result);
    nextDisplayTryUs_ = nowUs + kDisplayRetryUs;
  }
}

void MediaStream::endByCapture() {
  captureEnded_ = true;
  sourceOpen_ = false;
  const int kind = source_->endKind();
  if (kind == kCaptureEndNone) return;  // interrupted by stop(): nothing went wrong
  trace(kTraceFailure, "MediaStream: the %s capture ended the stream: %s", source_->name(), source_->endReason());
  statistics_.captureEnded(kind, source_->endReason());
}

bool MediaStream::takePicture(std::int64_t nowUs, I420Frame& frame) {
  if (!sourceOpen_ && nowUs >= nextDisplayTryUs_) openSource(nowUs);
  if (captureEnded_) return false;
  CapturedPicture picture;
  int result = sourceOpen_ ? source_->capture(picture) : kCaptureNoDisplay;
  if (result == kCaptureEnded) {
    endByCapture();
    return false;
  }
  if (result == kCaptureOk) {
    statistics_.captured();
    if (picture.width != pictureWidth_ || picture.height != pictureHeight_) {
      if (pictureWidth_ != 0)
        trace(kTraceInfo, "MediaStream: the screen is %dx%d now", picture.width, picture.height);
      pictureWidth_ = picture.width;
      pictureHeight_ = picture.height;
      forceKeyFrame_ = true;
    }
    const EncoderSettings wanted = encoderSettings(picture.width, picture.height);
    if (converter_.convert(picture, wanted.width, wanted.height, frame)) {
      lastFrame_ = frame;
      return true;
    }
    result = kCaptureFailed;
  }
  if (result == kCaptureNoDisplay && sourceOpen_) {
    trace(kTraceFailure, "MediaStream: the display went away, still picture and a new try every second");
    source_->close();
    sourceOpen_ = false;
    nextDisplayTryUs_ = nowUs + kDisplayRetryUs;
  }
  // The still picture: the last one, or black when there never was one.
  if (lastFrame_.y == nullptr) {
    blank_.assign(static_cast<std::size_t>(kBlankWidth) * kBlankHeight * 4, 0);
    CapturedPicture black;
    black.pixels = blank_.data();
    black.stride = kBlankWidth * 4;
    black.width = kBlankWidth;
    black.height = kBlankHeight;
    const EncoderSettings wanted = encoderSettings(kBlankWidth, kBlankHeight);
    if (!converter_.convert(black, wanted.width, wanted.height, lastFrame_)) return false;
    pictureWidth_ = kBlankWidth;
    pictureHeight_ = kBlankHeight;
  }
  frame = lastFrame_;
  frame.captureTimeUs = nowMicros();
  return true;
}

int MediaStream::startEncoder(const EncoderSettings& settings) {
  encoder_.reset();
  if (setup_.encoder != EncoderChoice::kX264) {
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
  auto software = std::make_unique<X264Encoder>();
  if (software->start(settings) != 0) return kEncoderFailed;
  encoder_ = std::move(software);
  encoderSettings_ = settings;
  return 0;
}

void MediaStream::fallBackToX264(const EncoderSettings& settings) {
  trace(kTraceFailure, "MediaStream: the %s encoder failed, x264 takes over with a key frame",
        encoder_ != nullptr ? encoder_->name() : "");
  encoder_.reset();
  auto software = std::make_unique<X264Encoder>();
  if (software->start(settings) == 0) {
    encoder_ = std::move(software);
    encoderSettings_ = settings;
  }
  forceKeyFrame_ = true;
}

bool MediaStream::encodeAndSend(const I420Frame& frame, std::int64_t nowUs) {
  EncoderSettings wanted = encoderSettings(frame.width, frame.height);
  wanted.width = frame.width;
  wanted.height = frame.height;
  if (encoder_ == nullptr || wanted.width != encoderSettings_.width ||
      wanted.height != encoderSettings_.height) {
    if (startEncoder(wanted) != 0) {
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
  keyFrames_.encoded(encoded_.keyFrame);
  const std::int64_t encodeEnd = nowMicros();
  statistics_.encoded(static_cast<double>(encodeEnd - encodeStart) / 1000.0);
  encoded_.captureTimeUs = frame.captureTimeUs;
  packetizer_->packetize(encoded_, packetizer_->rtpTime(frame.captureTimeUs), packets_);
  const std::size_t delivered = sender_.send(packets_);
  std::size_t payload = 0;
  for (const RtpPacket& packet : packets_) payload += packet.headerSize + packet.payloadSize;
  const double captureToSent = static_cast<double>(nowMicros() - frame.captureTimeUs) / 1000.0;
  statistics_.sent(payload, packets_.size(), packets_.size() - delivered, captureToSent, encoded_.width,
                   encoded_.height, encoder_->name());
  (void)nowUs;
  return true;
}

void MediaStream::run() {
  platform::nameCurrentThread("media");
  trace(kTraceInfo, "MediaStream: streaming to %s:%u at %u fps", setup_.ip.c_str(), setup_.port,
        setup_.profile.framerate);
  packetizer_ = std::make_unique<RtpPacketizer>();
  const int opened = sender_.open(setup_.ip.c_str(), setup_.port);
  if (opened != 0)
    trace(kTraceFailure, "MediaStream: no socket to %s:%u (%d), nothing is sent", setup_.ip.c_str(),
          setup_.port, opened);
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    source_.reset();
  }
  captureEnded_ = false;
  lastFrame_ = I420Frame{};
  pictureWidth_ = pictureHeight_ = 0;
  encoder_.reset();
  forceKeyFrame_ = true;
  std::int64_t start = nowMicros();
  openSource(start);
  std::int64_t next = start;
  std::int64_t period = 1000000 / std::max<std::uint32_t>(setup_.profile.framerate, 1);
  while (!captureEnded_) {
    Changes changes;
    {
      std::unique_lock<std::mutex> guard(lock_);
      const auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(next));
      wake_.wait_until(guard, deadline, [this] { return stopping_; });
      if (stopping_) break;
      changes = changes_;
      changes_ = Changes{};
      if (changes.profile) setup_.profile = pending_.profile;
      if (changes.screen) setup_.screen = pending_.screen;
      if (changes.encoder) setup_.encoder = pending_.encoder;
    }
    const std::int64_t now = nowMicros();
    if (changes.profile) period = 1000000 / std::max<std::uint32_t>(setup_.profile.framerate, 1);
    if (changes.screen || changes.display) {
      if (source_ != nullptr) source_->close();
      openSource(now);
      forceKeyFrame_ = true;
    }
    if (changes.encoder || changes.display) encoder_.reset();
    // Frames whose time passed while the last one was made are dropped, not made late.
    if (now >= next + period) {
      const std::int64_t missed = (now - next) / period;
      statistics_.dropped(static_cast<std::uint64_t>(missed));
      next += missed * period;
    }
    next += period;
    I420Frame frame;
    if (!takePicture(now, frame)) {
      if (captureEnded_) break;
      statistics_.dropped();
    } else if (!encodeAndSend(frame, now)) {
      statistics_.dropped();
    }
    statistics_.tick(nowMicros());
  }
  encoder_.reset();
  if (source_ != nullptr) source_->close();
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    source_.reset();
  }
  sender_.close();
  // Nothing made for this stream outlives it: between calls the port would otherwise keep the
  // converter's planes at the picture's size (3 MB for 1920x1080) and the last picture's buffers.
  converter_ = FrameConverter{};
  lastFrame_ = I420Frame{};
  std::vector<std::uint8_t>().swap(blank_);
  encoded_ = EncodedFrame{};
  packetizer_.reset();
  std::vector<RtpPacket>().swap(packets_);
  // A capture that ended leaves the stream started until stop(): the host reads the end from
  // the statistics and stops the mirroring, which hangs up the box's call; were isRunning 0
  // here, that stop would find nothing to stop and the call would stay up.
  trace(kTraceInfo, "MediaStream: media thread ends");
}

}  // namespace media
