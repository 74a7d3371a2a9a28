#pragma once
// One stream to the box, in two stages on two threads: the capture stage (CaptureStage: capture
// and conversion, on the media thread, at the profile's frame rate on the monotonic clock) and
// the encode stage (EncodeStage: key frames, encoding, packetising and sending, on the encode
// thread), which hand over through a slot for one picture (FrameSlot). So capturing the next
// picture overlaps encoding the last. Frames whose time passes while one is captured, and a
// picture that the encoder has not taken when the next one is ready, are counted as dropped and
// never queued.
//
// Threads: start() and stop() come from one host thread at a time; the change operations and
// requestKeyFrame() from any thread (they only leave a note that the media thread picks up
// before its next frame and hands to the encode stage with the picture). The media thread
// starts and ends the encode thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "CaptureStage.h"
#include "EncodeStage.h"
#include "Encoder.h"
#include "FrameSlot.h"
#include "KeyFramePacer.h"
#include "StreamProfile.h"
#include "StreamStatistics.h"

namespace media {

struct StreamSetup {
  std::string ip;  // IPv4 text of the box
  std::uint16_t port = 0;
  StreamProfile profile{};
  int screen = 0;
  EncoderChoice encoder = EncoderChoice::kAutomatic;
};

class MediaStream {
 public:
  explicit MediaStream(StreamStatistics& statistics);
  ~MediaStream();
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  // Host thread. Starts the media thread with `setup`; a running stream is left as it is.
  void start(const StreamSetup& setup);
  // Host thread. Ends both threads and waits for them (one frame's work at most; a source
  // that waits for a person to choose a screen is interrupted).
  void stop();
  // False once stopped, and once the capture ended the stream by itself (the statistics say why).
  bool running() const { return running_.load(); }

  // Any thread. Take effect before the next frame.
  void changeProfile(const StreamProfile& profile);
  void changeScreen(int screen);
  void changeEncoder(EncoderChoice encoder);
  // The display changed: read the screen again and restart the encoder with a key frame.
  void displayChanged(const StreamProfile& profile);
  // The box's key-frame request: answered by an IDR at the next picture, or when an IDR went
  // out lately, at the first picture the pacing allows (KeyFramePacer; a quarter of a second).
  void requestKeyFrame() { keyFrames_.request(); }

  // The wait between two tries to reach a lost display.
  static constexpr std::int64_t kDisplayRetryUs = CaptureStage::kDisplayRetryUs;

 private:
  struct Changes {
    bool profile = false;
    bool screen = false;
    bool encoder = false;
    bool display = false;
  };

  void run();        // the media thread: the capture stage
  void runEncode(const std::string& ip, std::uint16_t port);  // the encode thread

  StreamStatistics& statistics_;
  std::atomic<bool> running_{false};
  std::thread thread_;

  // Shared with the other threads, under lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  StreamSetup pending_;
  Changes changes_;
  KeyFramePacer keyFrames_;  // request() from any thread, the rest on the encode thread

  StreamSetup setup_;  // media thread
  CaptureStage capture_;
  FrameSlot slot_;
  EncodeStage encode_;
};

}  // namespace media
