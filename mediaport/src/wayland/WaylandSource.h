#pragma once
// Capture on a Wayland desktop, where a program cannot read the screen itself: the desktop
// portal asks the person which monitor to share (at the first open, never before), and the
// chosen monitor's pictures come through PipeWire.
//
// The portal's restore token is kept in a file (by default in the working directory, the
// client's folder), so that the person chooses once and later casts start without asking,
// until they revoke it.
//
// The portal sends a picture only when the screen changed; capture() always answers with the
// newest picture, repeating the last one while the screen is still, so the stream keeps its
// rate. A change of the monitor's size shows as pictures of the new size.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CaptureSource.h"
#include "wayland/CaptureFailure.h"
#include "wayland/PipeWireStream.h"
#include "wayland/PortalSession.h"

namespace media {

class WaylandSource final : public CaptureSource {
 public:
  struct Limits {
    PortalSession::Limits portal;
    std::chrono::milliseconds firstPicture{5000};  // from the PipeWire connection on
  };
  static constexpr const char* kTokenFile = "screencast.token";

  WaylandSource(std::string tokenPath, Limits limits);
  WaylandSource() : WaylandSource(kTokenFile, Limits()) {}
  ~WaylandSource() override;

  // Media thread. Asks the portal for a cast (its chooser shows unless a restore token
  // answers for the person), connects to stream `screenIndex` of those it granted and waits
  // for its first picture. kCaptureEnded when the portal is missing, refused, or the person
  // cancelled; kCaptureNoScreen when fewer streams were granted.
  int open(int screenIndex) override;
  // Media thread. The newest picture (a repeat when the screen did not change), or
  // kCaptureEnded once the shared screen went away.
  int capture(CapturedPicture& picture) override;
  void close() override;
  const char* name() const override { return "wayland"; }
  void interrupt() override;
  const char* endReason() const override { return endText_.c_str(); }
  int endKind() const override;

  // Media thread: what ended the capture, none while it runs.
  CaptureFailure failure() const { return failure_; }
  // Any thread: pictures that came from the shared screen since the last open (repeats
  // not counted).
  std::uint64_t picturesReceived() const { return picturesReceived_.load(); }
  // Any thread: the number of streams the portal granted at the last open of any source,
  // 0 before the first.
  static int grantedStreams();

 private:
  int endWith(CaptureFailure failure, const std::string& text);
  std::string readToken() const;
  void writeToken(const std::string& token) const;
  void onPicture(const PipeWireStream::Picture& picture);  // PipeWire thread
  void onEnd(const std::string& why);                       // PipeWire thread

  const std::string tokenPath_;
  const Limits limits_;
  std::atomic<bool> interrupted_{false};
  std::mutex portalLock_;  // guards the pointer for interrupt(); the object is the media thread's
  std::unique_ptr<PortalSession> portal_;
  PipeWireStream stream_;

  // Handed from the PipeWire thread to the media thread without copying: the PipeWire thread
  // fills `filling_`, then swaps it with `latest_`; capture() swaps `latest_` with `handedOut_`.
  std::mutex pictureLock_;
  std::condition_variable pictureArrived_;
  std::vector<std::uint8_t> filling_;  // PipeWire thread only
  std::vector<std::uint8_t> latest_;
  int latestWidth_ = 0;
  int latestHeight_ = 0;
  std::int64_t latestTimeUs_ = 0;
  bool fresh_ = false;
  std::atomic<std::uint64_t> picturesReceived_{0};
  bool streamEnded_ = false;
  std::string streamEndText_;
  std::vector<std::uint8_t> handedOut_;  // media thread only
  int handedWidth_ = 0;
  int handedHeight_ = 0;

  CaptureFailure failure_ = CaptureFailure::none;
  std::string endText_;
};

// The backend entry: usable when the session is a Wayland one (WAYLAND_DISPLAY set, or
// XDG_SESSION_TYPE is "wayland"); its screens are the portal's streams, 1 until the first
// cast was granted.
const CaptureBackend& waylandBackend();

}  // namespace media
