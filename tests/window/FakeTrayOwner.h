#pragma once
// A system tray for the test's own X server: it owns the tray selection, as a desktop's
// panel does, so that the window finds a tray. It embeds nothing.
#include <X11/Xlib.h>

namespace testing_support {

class FakeTrayOwner {
 public:
  FakeTrayOwner() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    // Clients learn of a new tray from this announcement on the root window.
    XEvent announcement{};
    announcement.xclient.type = ClientMessage;
    announcement.xclient.window = root;
    announcement.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    announcement.xclient.format = 32;
    announcement.xclient.data.l[0] = CurrentTime;
    announcement.xclient.data.l[1] = static_cast<long>(selection);
    announcement.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, root, False, StructureNotifyMask, &announcement);
    XSync(display_, False);
    owned_ = XGetSelectionOwner(display_, selection) == window_;
  }
  ~FakeTrayOwner() {
    if (display_ == nullptr) return;
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  FakeTrayOwner(const FakeTrayOwner&) = delete;
  FakeTrayOwner& operator=(const FakeTrayOwner&) = delete;

  bool ready() const { return owned_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool owned_ = false;
};

}  // namespace testing_support
