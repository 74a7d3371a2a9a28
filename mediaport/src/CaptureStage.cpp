/*
 * Supplies the stream's pictures: from the screen while capture works, otherwise a still one.
 * begin() clears the previous stream's state, open() selects the screen, take() gets one picture
 * and retries a lost display, and end() releases everything. interrupt() may come from another
 * thread, so sourceLock_ covers interrupted_ and each change of the source_ pointer.
 */
#include "CaptureStage.h"

#include <chrono>

#include "CaptureBackends.h"
#include "MediaClock.h"
#include "MediaTrace.h"
#include "ProfileLimits.h"

namespace media {

namespace {

constexpr int kBlankWidth = 1280;  // the still picture when no picture was ever taken
constexpr int kBlankHeight = 720;

}  // namespace

CaptureStage::CaptureStage(StreamStatistics& statistics) : statistics_(statistics) {}

void CaptureStage::begin() {
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    source_.reset();
    // Left set, the previous stream's stop would interrupt this stream's first open.
    interrupted_ = false;
  }
  ended_ = false;
  sourceOpen_ = false;
  lastFrame_ = I420Frame{};
  pictureWidth_ = pictureHeight_ = 0;
}

void CaptureStage::interrupt() {
  std::lock_guard<std::mutex> guard(sourceLock_);
  interrupted_ = true;
  if (source_ != nullptr) source_->interrupt();
}

void CaptureStage::open(int screen, std::int64_t nowUs) {
  screen_ = screen;
  if (source_ != nullptr) source_->close();
  openSource(nowUs);
}

void CaptureStage::openSource(std::int64_t nowUs) {
  std::unique_ptr<CaptureSource> created;
  // Made before taking the lock, so that choosing a backend does not hold up interrupt(). An
  // existing source is kept, so retries stay with the same backend.
  if (source_ == nullptr) created = chooseCaptureBackend().create();
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    if (created != nullptr) source_ = std::move(created);
    // A stop that came before this open still reaches it.
    if (interrupted_) source_->interrupt();
  }
  // Called without the lock: open() may wait for a person, and interrupt() needs the lock to end
  // that wait.
  const int result = source_->open(screen_);
  sourceOpen_ = result == kCaptureOk;
  if (result == kCaptureEnded) {
    endByCapture();
  } else if (sourceOpen_) {
    trace(kTraceInfo, "MediaStream: capturing screen %d with %s", screen_, source_->name());
  } else {
    trace(kTraceFailure, "MediaStream: cannot capture screen %d with %s (%d), still picture until it can",
          screen_, source_->name(), result);
    nextDisplayTryUs_ = nowUs + kDisplayRetryUs;
  }
}

void CaptureStage::endByCapture() {
  ended_ = true;
  sourceOpen_ = false;
  const int kind = source_->endKind();
  if (kind == kCaptureEndNone) return;  // interrupted by stop(): nothing went wrong
  trace(kTraceFailure, "MediaStream: the %s capture ended the stream: %s", source_->name(), source_->endReason());
  statistics_.captureEnded(kind, source_->endReason());
}

bool CaptureStage::take(std::int64_t nowUs, StagedPicture& picture) {
  if (!sourceOpen_ && nowUs >= nextDisplayTryUs_) openSource(nowUs);
  if (ended_) return false;
  I420Frame& frame = picture.frame;
  CapturedPicture captured;
  int result = sourceOpen_ ? source_->capture(captured) : kCaptureNoDisplay;
  if (result == kCaptureEnded) {
    endByCapture();
    return false;
  }
  if (result == kCaptureOk) {
    statistics_.captured();
    // begin() leaves the size at 0x0, so a stream that starts with a capture gets its key frame
    // here too, just without the trace.
    if (captured.width != pictureWidth_ || captured.height != pictureHeight_) {
      if (pictureWidth_ != 0)
        trace(kTraceInfo, "MediaStream: the screen is %dx%d now", captured.width, captured.height);
      pictureWidth_ = captured.width;
      pictureHeight_ = captured.height;
      picture.keyFrame = true;
    }
    const EncoderSettings wanted = encoderSettings(picture.profile, captured.width, captured.height);
    if (converter_.convert(captured, wanted.width, wanted.height, frame)) {
      lastFrame_ = frame;
      return true;
    }
    // A failed conversion costs only this picture: the source stays open and the still picture
    // stands in.
    result = kCaptureFailed;
  }
  // While the display is away, result is kCaptureNoDisplay on each call. Without the sourceOpen_
  // test each would push the retry time further off, and it would never come.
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
    const EncoderSettings wanted = encoderSettings(picture.profile, kBlankWidth, kBlankHeight);
    // Converted into lastFrame_, so black is made once and later calls reuse it.
    if (!converter_.convert(black, wanted.width, wanted.height, lastFrame_)) return false;
    pictureWidth_ = kBlankWidth;
    pictureHeight_ = kBlankHeight;
  }
  frame = lastFrame_;
  // A repeated picture gets the present time; its old one would stand still from call to call.
  frame.captureTimeUs = nowMicros();
  return true;
}

void CaptureStage::end() {
  if (source_ != nullptr) source_->close();
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    // Under the lock, so that interrupt() cannot reach a source while it is being destroyed.
    source_.reset();
  }
  // Nothing made for this stream outlives it: between calls the port would otherwise keep the
  // converter's planes at the picture's size (3 MB for 1920x1080) and the last picture's buffers.
  converter_ = FrameConverter{};
  lastFrame_ = I420Frame{};
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(blank_);
}

}  // namespace media
