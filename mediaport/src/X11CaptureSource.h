#pragma once
// Capture of an X11 display: each XRandR monitor of each X screen is one screen of ours, the
// default X screen's primary monitor first, then the others in XRandR's order. Pictures are read
// with XShm into one shared image that is reused until the monitor's size changes; the mouse
// pointer is drawn in from XFixes. A monitor whose size changes (XRandR notify, or found when
// the monitors are read again once a second) gives pictures of its new size. A display that
// goes away makes capture() answer kCaptureNoDisplay instead of ending the process.
#include <cstdint>
#include <vector>

#include "CaptureSource.h"

typedef struct _XDisplay Display;
struct _XImage;

namespace media {

struct X11Monitor {
  int screen = 0;  // the X screen
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The monitors of `display` in our order (see above). Any thread, with its own connection.
std::vector<X11Monitor> listX11Monitors(Display* display);

class X11CaptureSource final : public CaptureSource {
 public:
  X11CaptureSource() = default;
  ~X11CaptureSource() override;
  X11CaptureSource(const X11CaptureSource&) = delete;
  X11CaptureSource& operator=(const X11CaptureSource&) = delete;

  int open(int screenIndex) override;
  int capture(CapturedPicture& picture) override;
  void close() override;
  const char* name() const override { return "x11"; }

  // Called by Xlib on this source's connection when the display is lost (from the media thread,
  // inside an Xlib call).
  void onConnectionLost() { connectionLost_ = true; }

 private:
  int selectMonitor();
  bool makeImage(int width, int height);
  void freeImage();
  bool monitorMayHaveChanged(std::int64_t nowUs);
  void drawPointer();

  Display* display_ = nullptr;
  unsigned long root_ = 0;
  int screenIndex_ = 0;
  X11Monitor monitor_;
  _XImage* image_ = nullptr;
  int shmId_ = -1;
  void* shmAddress_ = nullptr;
  bool shmAttached_ = false;
  bool haveFixes_ = false;
  int randrEventBase_ = -1;
  bool connectionLost_ = false;
  std::int64_t monitorsReadUs_ = 0;
};

const CaptureBackend& x11Backend();

}  // namespace media
