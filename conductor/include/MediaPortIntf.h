#pragma once
// The media library's object: captures the screen, encodes it and sends it to the box.
#include <cstdint>
#include <functional>

#include "StreamProfile.h"

// Exported by the library that defines it: by visibility here, by its .def file on Windows.
#ifdef _WIN32
#define MEDIAPORT_API
#else
#define MEDIAPORT_API __attribute__((visibility("default")))
#endif

// Operations in slot order. All calls come from the host's threads (the control library
// calls them from the host's thread inside its own operations), except requestKeyFrame,
// which comes from the io thread and so must not block. Results are 0 for success and
// negative for a failure unless an operation says otherwise; none throws. Order: init once;
// any number of setProfile; per stream setDestination, setProfile, start, later stop; the
// other operations at any time.
class MediaPortIntf {
 public:
  virtual int reservedFirst() = 0;  // not used
  // Once, right after createMediaPort; the control library ignores the result.
  virtual int init() = 0;
  // The number of screens that can be captured; the host receives it unchanged.
  virtual int screenCount() = 0;
  // Selects the screen to capture, 0 to screenCount() - 1; the host receives the result.
  virtual int setScreen(int index) = 0;
  // The media items (the encoders to choose from): their count, the name of one (written to
  // `name`, which the caller makes room for), and the choice. Passed through to the host.
  virtual int itemCount() = 0;
  virtual int itemName(int index, char* name) = 0;  // `name` holds at least 32 bytes
  virtual int setItem(int value) = 0;
  // The profile to encode with, read from `profile` during the call (the control library
  // keeps the object; the media library copies what it needs). Result ignored.
  virtual int setProfile(const StreamProfile* profile) = 0;
  // Where the stream goes: the box's IPv4 text and its two media ports, before start.
  // Result ignored.
  virtual int setDestination(const char* ip, unsigned short portB, unsigned short portA) = 0;
  // Starts capturing, encoding and sending on the media library's own threads; returns
  // without waiting for the first picture. Result ignored.
  virtual int start() = 0;
  // Stops the stream and joins its threads before it returns. Result ignored.
  virtual int stop() = 0;
  // Io thread: the next picture is to be a key frame. Only notes the request. Result ignored.
  virtual int requestKeyFrame() = 0;
  // Not 0 from start until stop, whatever happens in between; any host thread.
  virtual int isRunning() = 0;
  virtual int reservedNext() = 0;  // not used
  // The display changed: capture again with `profile` (read during the call). Result ignored.
  virtual int onDisplayChange(const StreamProfile* profile) = 0;

 protected:
  // Never released by the control library.
  ~MediaPortIntf() = default;
};

using MediaPortTraceFun = std::function<void(unsigned int, const char*, char*)>;

// A new media port; the control library makes one per conductor and never releases it.
MEDIAPORT_API MediaPortIntf* createMediaPort();
// The media library writes its diagnostics through this function from now on, from any of
// its threads (the trace library's function is safe for that).
MEDIAPORT_API void set_media_port_tracefun(MediaPortTraceFun traceFun);

// What the stream has done so far, for the host to show. Counters run from the first start;
// the rates and times describe the last second or so of streaming.
struct MediaStatistics {
  std::uint64_t framesCaptured;
  std::uint64_t framesEncoded;
  std::uint64_t framesSent;
  std::uint64_t framesDropped;  // taken but not sent: encoding fell behind, or a failed send
  double framesPerSecond;       // pictures sent per second
  double bitrateKbps;           // RTP payload sent, kbit/s
  double encodeMs;              // mean encode time per picture
  double latencyMs;             // median time from capture to the picture's last packet sent
  int width;                    // the encoded size; 0 before the first picture
  int height;
  int running;                  // as isRunning
  char encoder[32];             // the encoder in use, as the media items name it; "" if none
  double latencyP99Ms;          // 99th percentile of the capture-to-sent time, last second
  std::uint64_t packetsSent;    // RTP packets the socket took
  std::uint64_t packetsLost;    // RTP packets that could not be sent
  int captureEnded;             // a MediaCaptureEnd: why the screen capture ended the last stream
  char captureEndReason[160];   // the same in words, for a person; "" while none
};

// Why the screen capture ended a stream by itself (MediaStatistics::captureEnded); the stream
// stops and isRunning turns 0. Cleared by the next start.
enum MediaCaptureEnd : int {
  kCaptureEndNone = 0,
  kCaptureEndRefused = 1,       // the person refused or cancelled the screen choice, or the desktop refused
  kCaptureEndNoPortal = 2,      // the desktop offers no way to share its screen (no screen-cast portal)
  kCaptureEndStoppedSharing = 3,  // the person stopped sharing, or the shared screen went away
};

// Fills `statistics` for a port made by createMediaPort. 0, or -1 for a null argument.
// Safe to call from any thread at any time.
MEDIAPORT_API int getMediaStatistics(MediaPortIntf* port, MediaStatistics* statistics);
