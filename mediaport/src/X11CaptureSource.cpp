#include "X11CaptureSource.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "MediaClock.h"
#include "MediaTrace.h"

namespace media {

namespace {

constexpr std::int64_t kMonitorCheckUs = 1000000;
constexpr int kConnectLimitMs = 1000;

// Xlib's error handler is one per process. Ours records failures of our own connections and hands
// every other connection's errors to the handler that was there before.
std::mutex errorLock;
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIoErrorHandler = nullptr;
// Never destroyed: a media thread may still capture while the process exits.
std::vector<Display*>& ourDisplays = *new std::vector<Display*>();
// Set by the handler on the thread whose request failed; each source checks it on its own thread.
thread_local bool requestFailed = false;

int onXError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard<std::mutex> guard(errorLock);
    if (std::find(ourDisplays.begin(), ourDisplays.end(), display) == ourDisplays.end()) {
      if (previousErrorHandler != nullptr) return previousErrorHandler(display, error);
      return 0;
    }
  }
  requestFailed = true;
  return 0;
}

bool isOurs(Display* display) {
  std::lock_guard<std::mutex> guard(errorLock);
  return std::find(ourDisplays.begin(), ourDisplays.end(), display) != ourDisplays.end();
}

// Xlib's default handler for a lost connection prints a line and ends the process. For our
// connections it returns instead, and the exit handler below tells the source.
int onXIoError(Display* display) {
  if (!isOurs(display) && previousIoErrorHandler != nullptr) return previousIoErrorHandler(display);
  return 0;
}

void adoptDisplay(Display* display) {
  std::lock_guard<std::mutex> guard(errorLock);
  if (ourDisplays.empty()) {
    XErrorHandler old = XSetErrorHandler(onXError);
    if (old != onXError) previousErrorHandler = old;
    XIOErrorHandler oldIo = XSetIOErrorHandler(onXIoError);
    if (oldIo != onXIoError) previousIoErrorHandler = oldIo;
  }
  ourDisplays.push_back(display);
}

void releaseDisplay(Display* display) {
  std::lock_guard<std::mutex> guard(errorLock);
  ourDisplays.erase(std::remove(ourDisplays.begin(), ourDisplays.end(), display), ourDisplays.end());
}

// A lost connection: Xlib calls this instead of exiting the process, and the source notices.
void onConnectionLostExit(Display*, void* source) {
  static_cast<X11CaptureSource*>(source)->onConnectionLost();
}

// XOpenDisplay waits without limit for the server's answer, and a server can take a connection
// and not answer (one that is resetting after its last client left, or grabbed by a client).
// The host's threads and the media thread must not hang on it: the connection is made on a
// thread of its own, and given up after `limitMs`; a late connection is closed by that thread.
Display* openDisplayWithin(int limitMs) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  struct Attempt {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Display* display = nullptr;
  };
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, target = std::string(name)] {
      Display* display = XOpenDisplay(target.c_str());
      std::lock_guard<std::mutex> guard(attempt->lock);
      if (attempt->abandoned) {
        if (display != nullptr) XCloseDisplay(display);
      } else {
        attempt->display = display;
      }
      attempt->finished = true;
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(attempt->lock);
  if (!attempt->done.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    trace(kTraceFailure, "X11CaptureSource: the display %s does not answer", name);
    return nullptr;
  }
  return attempt->display;
}

// The connection the listing operations share, kept open while the display lasts: an X
// server resets itself when its last client leaves, and one that resets under a client that is
// just connecting fails or stalls that client. Any thread, one at a time.
class ListingConnection {
 public:
  static ListingConnection& instance() {
    static ListingConnection* connection = new ListingConnection();  // lives as long as the process
    return *connection;
  }

  // Runs `use` with a connection to DISPLAY; false when there is none.
  template <typename Use>
  bool with(Use use) {
    std::lock_guard<std::mutex> guard(lock_);
    const char* name = std::getenv("DISPLAY");
    const std::string wanted = name != nullptr ? name : "";
    // One round trip tells whether the server is still there.
    if (display_ != nullptr && wanted == name_ && !lost_) XSync(display_, False);
    if (display_ != nullptr && (lost_ || wanted != name_)) drop();
    if (display_ == nullptr && !wanted.empty()) {
      display_ = openDisplayWithin(kConnectLimitMs);
      if (display_ != nullptr) {
        name_ = wanted;
        lost_ = false;
        adoptDisplay(display_);
        XSetIOErrorExitHandler(display_, onLost, this);
      }
    }
    if (display_ == nullptr) return false;
    use(display_);
    if (lost_) drop();
    return true;
  }

 private:
  static void onLost(Display*, void* self) { static_cast<ListingConnection*>(self)->lost_ = true; }
  void drop() {
    XCloseDisplay(display_);
    releaseDisplay(display_);
    display_ = nullptr;
  }

  std::mutex lock_;
  Display* display_ = nullptr;
  std::string name_;
  bool lost_ = false;
};

bool x11Usable() {
  return ListingConnection::instance().with([](Display*) {});
}

int x11ScreenCount() {
  int count = 1;
  ListingConnection::instance().with(
      [&](Display* display) { count = std::max(static_cast<int>(listX11Monitors(display).size()), 1); });
  return count;
}

}  // namespace

std::vector<X11Monitor> listX11Monitors(Display* display) {
  std::vector<X11Monitor> monitors;
  int eventBase = 0;
  int errorBase = 0;
  const bool haveRandr = XRRQueryExtension(display, &eventBase, &errorBase) != 0;
  const int first = DefaultScreen(display);
  for (int k = 0; k < ScreenCount(display); ++k) {
    const int screen = (first + k) % ScreenCount(display);
    const Window root = RootWindow(display, screen);
    const std::size_t before = monitors.size();
    int count = 0;
    XRRMonitorInfo* info = haveRandr ? XRRGetMonitors(display, root, True, &count) : nullptr;
    for (int i = 0; i < count; ++i) {
      X11Monitor monitor{screen, info[i].x, info[i].y, info[i].width, info[i].height};
      if (monitor.width <= 0 || monitor.height <= 0) continue;
      if (info[i].primary && k == 0)
        monitors.insert(monitors.begin() + static_cast<std::ptrdiff_t>(before), monitor);
      else
        monitors.push_back(monitor);
    }
    if (info != nullptr) XRRFreeMonitors(info);
    // Without XRandR monitors the whole X screen is one.
    if (monitors.size() == before)
      monitors.push_back({screen, 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  }
  return monitors;
}

X11CaptureSource::~X11CaptureSource() { close(); }

int X11CaptureSource::open(int screenIndex) {
  close();
  display_ = openDisplayWithin(kConnectLimitMs);
  if (display_ == nullptr) return kCaptureNoDisplay;
  connectionLost_ = false;
  adoptDisplay(display_);
  XSetIOErrorExitHandler(display_, onConnectionLostExit, this);
  if (!XShmQueryExtension(display_)) {
    trace(kTraceFailure, "X11CaptureSource::open: the display has no shared memory extension");
    close();
    return kCaptureFailed;
  }
  int errorBase = 0;
  int fixesEvent = 0;
  haveFixes_ = XFixesQueryExtension(display_, &fixesEvent, &errorBase) != 0;
  if (!XRRQueryExtension(display_, &randrEventBase_, &errorBase)) randrEventBase_ = -1;
  screenIndex_ = screenIndex;
  const int result = selectMonitor();
  if (result != kCaptureOk) {
    close();
    return result;
  }
  if (randrEventBase_ >= 0) XRRSelectInput(display_, root_, RRScreenChangeNotifyMask);
  return kCaptureOk;
}

int X11CaptureSource::selectMonitor() {
  const std::vector<X11Monitor> monitors = listX11Monitors(display_);
  monitorsReadUs_ = nowMicros();
  if (connectionLost_) return kCaptureNoDisplay;
  if (screenIndex_ < 0 || screenIndex_ >= static_cast<int>(monitors.size())) return kCaptureNoScreen;
  const X11Monitor& chosen = monitors[static_cast<std::size_t>(screenIndex_)];
  // Pictures have an even size, as 4:2:0 needs.
  const int width = chosen.width & ~1;
  const int height = chosen.height & ~1;
  if (width < 2 || height < 2) return kCaptureNoScreen;
  if (image_ == nullptr || width != monitor_.width || height != monitor_.height ||
      chosen.screen != monitor_.screen) {
    monitor_ = chosen;
    monitor_.width = width;
    monitor_.height = height;
    root_ = RootWindow(display_, monitor_.screen);
    if (!makeImage(width, height)) return kCaptureFailed;
  } else {
    monitor_.x = chosen.x;
    monitor_.y = chosen.y;
  }
  return kCaptureOk;
}

bool X11CaptureSource::makeImage(int width, int height) {
  freeImage();
  Visual* visual = DefaultVisual(display_, monitor_.screen);
  const int depth = DefaultDepth(display_, monitor_.screen);
  XShmSegmentInfo* segment = new XShmSegmentInfo{};
  image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, segment,
                           static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image_ == nullptr || image_->bits_per_pixel != 32) {
    trace(kTraceFailure, "X11CaptureSource::makeImage: no 32-bit image of %dx%d (depth %d)", width,
          height, depth);
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
    delete segment;
    return false;
  }
  image_->obdata = reinterpret_cast<char*>(segment);
  shmId_ = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
  if (shmId_ < 0) {
    trace(kTraceFailure, "X11CaptureSource::makeImage: shmget of %dx%d failed", width, height);
    freeImage();
    return false;
  }
  shmAddress_ = shmat(shmId_, nullptr, 0);
  // Marked for removal at once: it goes away with the last detach, even if the process dies.
  shmctl(shmId_, IPC_RMID, nullptr);
  if (shmAddress_ == reinterpret_cast<void*>(-1)) {
    shmAddress_ = nullptr;
    freeImage();
    return false;
  }
  segment->shmid = shmId_;
  segment->shmaddr = image_->data = static_cast<char*>(shmAddress_);
  segment->readOnly = False;
  requestFailed = false;
  shmAttached_ = XShmAttach(display_, segment) != 0;
  XSync(display_, False);
  if (!shmAttached_ || requestFailed || connectionLost_) {
    trace(kTraceFailure, "X11CaptureSource::makeImage: the display refused the shared memory");
    shmAttached_ = false;
    freeImage();
    return false;
  }
  return true;
}

void X11CaptureSource::freeImage() {
  if (image_ == nullptr) return;
  auto* segment = reinterpret_cast<XShmSegmentInfo*>(image_->obdata);
  if (shmAttached_ && display_ != nullptr && !connectionLost_) {
    XShmDetach(display_, segment);
    XSync(display_, False);
  }
  shmAttached_ = false;
  if (shmAddress_ != nullptr) shmdt(shmAddress_);
  shmAddress_ = nullptr;
  shmId_ = -1;
  image_->data = nullptr;
  image_->obdata = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
  delete segment;
}

void X11CaptureSource::close() {
  if (display_ == nullptr) return;
  freeImage();
  // A lost connection is closed too: Xlib frees its memory without writing to the socket again.
  XCloseDisplay(display_);
  releaseDisplay(display_);
  display_ = nullptr;
  monitor_ = X11Monitor{};
}

bool X11CaptureSource::monitorMayHaveChanged(std::int64_t nowUs) {
  bool changed = false;
  while (randrEventBase_ >= 0 && !connectionLost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XRRUpdateConfiguration(&event);
    if (event.type == randrEventBase_ + RRScreenChangeNotify) changed = true;
  }
  // Not every change of a monitor sends an event: look again once a second.
  return changed || nowUs - monitorsReadUs_ >= kMonitorCheckUs;
}

void X11CaptureSource::drawPointer() {
  Window rootReturn = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned mask = 0;
  // False when the pointer is on another X screen.
  if (!XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (cursor == nullptr) return;
  const int left = cursor->x - cursor->xhot - monitor_.x;
  const int top = cursor->y - cursor->yhot - monitor_.y;
  auto* pixels = reinterpret_cast<std::uint8_t*>(image_->data);
  for (int cy = 0; cy < cursor->height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= monitor_.height) continue;
    for (int cx = 0; cx < cursor->width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= monitor_.width) continue;
      // Premultiplied ARGB in the low 32 bits of each long.
      const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const unsigned alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line + x * 4;
      const unsigned keep = 255 - alpha;
      p[0] = static_cast<std::uint8_t>(std::min(255u, (argb & 0xff) + p[0] * keep / 255));
      p[1] = static_cast<std::uint8_t>(std::min(255u, ((argb >> 8) & 0xff) + p[1] * keep / 255));
      p[2] = static_cast<std::uint8_t>(std::min(255u, ((argb >> 16) & 0xff) + p[2] * keep / 255));
    }
  }
  XFree(cursor);
}

int X11CaptureSource::capture(CapturedPicture& picture) {
  if (display_ == nullptr || connectionLost_) return kCaptureNoDisplay;
  const std::int64_t now = nowMicros();
  if (monitorMayHaveChanged(now)) {
    const int result = selectMonitor();
    if (result != kCaptureOk) return connectionLost_ ? kCaptureNoDisplay : result;
  }
  if (connectionLost_) return kCaptureNoDisplay;
  requestFailed = false;
  const std::int64_t takenUs = nowMicros();
  const Bool read = XShmGetImage(display_, root_, image_, monitor_.x, monitor_.y, AllPlanes);
  if (connectionLost_) return kCaptureNoDisplay;
  if (!read || requestFailed) {
    // The monitor lies outside its screen now: read the monitors again before the next picture.
    monitorsReadUs_ = 0;
    return kCaptureFailed;
  }
  if (haveFixes_) drawPointer();
  if (connectionLost_) return kCaptureNoDisplay;
  picture.pixels = reinterpret_cast<const std::uint8_t*>(image_->data);
  picture.stride = image_->bytes_per_line;
  picture.width = monitor_.width;
  picture.height = monitor_.height;
  picture.captureTimeUs = takenUs;
  return kCaptureOk;
}

const CaptureBackend& x11Backend() {
  static const CaptureBackend backend{
      "x11", x11Usable, x11ScreenCount,
      []() -> std::unique_ptr<CaptureSource> { return std::make_unique<X11CaptureSource>(); }};
  return backend;
}

}  // namespace media
