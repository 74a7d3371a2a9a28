#pragma once
// One stream to the box: owns the capture source, the conversion, the encoder, the packetiser
// and the sender, and runs them on its media thread at the profile's frame rate. Frames are
// taken on the monotonic clock; when a frame is due before the last one is out, the missed
// frames are counted as dropped and never queued.
//
// Threads: start() and stop() come from one host thread at a time; the change operations and
// requestKeyFrame() from any thread (they only leave a note that the media thread picks up
// before its next frame). Everything else runs on the media thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureSource.h"
#include "Encoder.h"
#include "FrameConverter.h"
#include "KeyFramePacer.h"
#include "RtpPacketizer.h"
#include "StreamProfile.h"
#include "StreamStatistics.h"
#include "UdpSender.h"

namespace media {

// Which encoder a stream uses (the media items).
enum class EncoderChoice {
  kAutomatic = 0,  // the hardware plug-in when it yields an encoder, else x264
  kHardware = 1,   // the hardware plug-in; x264 takes over when it fails
  kX264 = 2,       // x264 only; the plug-in is not loaded
};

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
  // Host thread. Ends the media thread and waits for it (one frame's work at most; a source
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
  static constexpr std::int64_t kDisplayRetryUs = 1000000;

 private:
  struct Changes {
    bool profile = false;
    bool screen = false;
    bool encoder = false;
    bool display = false;
  };

  void run();
  void openSource(std::int64_t nowUs);
  // The source ended the capture for good (kCaptureEnded): the stream ends with its reason.
  void endByCapture();
  bool takePicture(std::int64_t nowUs, I420Frame& frame);
  bool encodeAndSend(const I420Frame& frame, std::int64_t nowUs);
  int startEncoder(const EncoderSettings& settings);
  void fallBackToX264(const EncoderSettings& settings);
  EncoderSettings encoderSettings(int pictureWidth, int pictureHeight) const;

  StreamStatistics& statistics_;
  std::atomic<bool> running_{false};
  std::thread thread_;

  // Shared with the other threads, under lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  StreamSetup pending_;
  Changes changes_;
  KeyFramePacer keyFrames_;  // request() from any thread, the rest on the media thread

  // Media thread only; the pointer is changed under sourceLock_, so that stop() can interrupt
  // an open() that waits for a person.
  StreamSetup setup_;
  std::mutex sourceLock_;
  std::unique_ptr<CaptureSource> source_;
  bool captureEnded_ = false;
  bool sourceOpen_ = false;
  std::int64_t nextDisplayTryUs_ = 0;
  FrameConverter converter_;
  I420Frame lastFrame_;  // the still picture while the display is away
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  std::vector<std::uint8_t> blank_;
  std::unique_ptr<Encoder> encoder_;
  EncoderSettings encoderSettings_;
  bool forceKeyFrame_ = true;
  EncodedFrame encoded_;
  std::unique_ptr<RtpPacketizer> packetizer_;
  std::vector<RtpPacket> packets_;
  UdpSender sender_;
};

}  // namespace media
