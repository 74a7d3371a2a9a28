#pragma once
// The capture stage of a stream: takes pictures from the capture source (chosen once per
// stream, CaptureBackends.h) and converts them to I420 at the size the profile encodes. While
// the display is away it gives the last picture again (black when there never was one) and
// tries to reach the display once a second; a source that ends the capture for good
// (kCaptureEnded) ends the stream, with its reason in the statistics.
//
// Threads: the capture stage's own thread, from begin() to end(); interrupt() from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CaptureSource.h"
#include "FrameConverter.h"
#include "FrameSlot.h"
#include "StreamStatistics.h"

namespace media {

class CaptureStage {
 public:
  explicit CaptureStage(StreamStatistics& statistics);

  // A new stream: no source, no picture yet, not interrupted.
  void begin();
  // Opens screen `screen`; after a change of screen or display, closes the source first.
  void open(int screen, std::int64_t nowUs);
  // Takes and converts one picture for picture.profile into picture.frame, with its capture
  // time; sets picture.keyFrame when the picture's size changed. False when there is none
  // (it counts as dropped) or the capture ended (ended()).
  bool take(std::int64_t nowUs, StagedPicture& picture);
  bool ended() const { return ended_; }
  // The stream ended: the source is closed and the buffers go.
  void end();
  // Any thread: an open() that waits for a person returns soon, now and until begin().
  void interrupt();

  // The wait between two tries to reach a lost display.
  static constexpr std::int64_t kDisplayRetryUs = 1000000;

 private:
  void openSource(std::int64_t nowUs);
  void endByCapture();

  StreamStatistics& statistics_;
  // The pointer is changed under sourceLock_, so that interrupt() can reach an open() that waits.
  std::mutex sourceLock_;
  std::unique_ptr<CaptureSource> source_;
  bool interrupted_ = false;  // under sourceLock_
  int screen_ = 0;
  bool ended_ = false;
  bool sourceOpen_ = false;
  std::int64_t nextDisplayTryUs_ = 0;
  FrameConverter converter_;
  I420Frame lastFrame_;  // the still picture while the display is away
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  std::vector<std::uint8_t> blank_;
};

}  // namespace media
