#pragma once
// The media library's object behind MediaPortIntf: keeps what the control library tells it
// (profile, destination, screen, encoder) and runs one MediaStream from start() to stop().
//
// What the operations mean here:
// - screens: each monitor of the display (see X11CaptureSource.h), 0 the primary; one screen
//   when the test pattern stands in for a missing display;
// - items: the encoders: 0 "automatic" (the hardware plug-in when it yields an encoder, else
//   x264), 1 "hardware" (the plug-in; refused when it yields none here), 2 "x264";
// - setDestination: the stream goes to portB of the box; portA carries nothing today;
// - setProfile and onDisplayChange refuse a profile that cannot be encoded (ProfileLimits.h)
//   and keep the last good one; while streaming, a new profile changes the stream in place.
// Host threads call everything, one at a time; requestKeyFrame comes from the io thread and only
// leaves a note for the media thread.
#include <mutex>
#include <string>

#include "MediaPortIntf.h"
#include "MediaStream.h"
#include "StreamStatistics.h"

namespace media {

class MediaPort final : public MediaPortIntf {
 public:
  static constexpr int kItemCount = 3;

  MediaPort();
  int reservedFirst() override { return 0; }
  int init() override;
  int screenCount() override;
  int setScreen(int index) override;
  int itemCount() override { return kItemCount; }
  int itemName(int index, char* name) override;
  int setItem(int value) override;
  int setProfile(const StreamProfile* profile) override;
  int setDestination(const char* ip, unsigned short portB, unsigned short portA) override;
  int start() override;
  int stop() override;
  int requestKeyFrame() override;
  int isRunning() override { return stream_.running() ? 1 : 0; }
  int reservedNext() override { return 0; }
  int onDisplayChange(const StreamProfile* profile) override;

  MediaStatistics statistics() const;
  // Any thread: whether `port` is one of ours.
  static MediaPort* fromInterface(MediaPortIntf* port);

 private:
  bool acceptProfile(const StreamProfile* profile, const char* operation);

  std::mutex lock_;  // the host's calls may come from several threads
  StreamSetup setup_;
  StreamStatistics statistics_;
  MediaStream stream_;
};

}  // namespace media
