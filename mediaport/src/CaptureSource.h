#pragma once
// Where pictures of the screen come from. Each kind of display has one implementation (X11,
// Wayland, the moving test pattern when there is no display), chosen once per start through
// CaptureBackends.h. The media thread owns its source and is the only thread that calls it; a
// source therefore needs no lock of its own. Listing screens is done by the backend (below),
// which any thread may call, with a connection of its own.
#include <cstdint>
#include <memory>

namespace media {

// One picture of the screen, in memory the source owns and reuses: valid until the next
// capture() or close() on the same source.
struct CapturedPicture {
  const std::uint8_t* pixels = nullptr;  // 32-bit pixels, bytes B, G, R, X in memory
  int stride = 0;                        // bytes from one row to the next
  int width = 0;                         // pixels; may change from one picture to the next
  int height = 0;
  std::int64_t captureTimeUs = 0;  // CLOCK_MONOTONIC in microseconds when the pixels were read
};

// Results of open() and capture().
constexpr int kCaptureOk = 0;
constexpr int kCaptureNoDisplay = -2;  // the display cannot be reached, or went away
constexpr int kCaptureNoScreen = -3;   // no screen with that index
constexpr int kCaptureFailed = -4;     // anything else (out of shared memory, ...)
// The capture ended for good and the cast must end with it: the person refused or cancelled the
// screen choice, the desktop has no way to share its screen, or the person stopped sharing.
// Opening again would ask the person again; endReason() says what happened.
constexpr int kCaptureEnded = -5;

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Media thread. Connects to the display and prepares screen `screenIndex` (0 is the primary
  // screen; the order is the backend's). A second open() replaces the first.
  virtual int open(int screenIndex) = 0;
  // Media thread, after a successful open(). Takes one picture now. A screen whose size changed
  // gives pictures of the new size (the caller compares). After kCaptureNoDisplay the caller
  // keeps its last picture and calls open() again later; every other failure is for this
  // picture only.
  virtual int capture(CapturedPicture& picture) = 0;
  // Media thread. Lets go of the display; open() may follow.
  virtual void close() = 0;
  // Any thread: the backend's name, e.g. "x11".
  virtual const char* name() const = 0;
  // Any thread: makes an open() that waits (for a person choosing a screen, say) return soon
  // with a failure. A later open() works again.
  virtual void interrupt() {}
  // Media thread, after open() or capture() gave kCaptureEnded: why, for a person to read,
  // and as a MediaCaptureEnd (MediaPortIntf.h).
  virtual const char* endReason() const { return ""; }
  virtual int endKind() const { return 0; }
};

// One kind of capture, as the selection in CaptureBackends.h lists it. Plain functions, so that
// a table of backends needs no construction order.
struct CaptureBackend {
  const char* name;  // "wayland", "x11", "pattern": also the value of LUMO_CAPTURE that forces it
  // Any thread: whether this backend can capture here and now (its display is reachable).
  bool (*usable)();
  // Any thread: the screens it offers (at least 1 when usable), counted with a connection of
  // its own. Index 0 is the primary screen.
  int (*screenCount)();
  // Any thread: a new source, not yet open.
  std::unique_ptr<CaptureSource> (*create)();
};

}  // namespace media
