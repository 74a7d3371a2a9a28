#include "win/GdiCaptureSource.h"

#include <windows.h>

#include <chrono>
#include <memory>

#include "MediaClock.h"

namespace media {

namespace {

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto* monitors = reinterpret_cast<std::vector<GdiMonitor>*>(context);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return TRUE;
  const GdiMonitor found{info.rcMonitor.left, info.rcMonitor.top,
                         info.rcMonitor.right - info.rcMonitor.left,
                         info.rcMonitor.bottom - info.rcMonitor.top};
  if (found.width <= 0 || found.height <= 0) return TRUE;
  if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0)
    monitors->insert(monitors->begin(), found);
  else
    monitors->push_back(found);
  return TRUE;
}

HDC dc(void* handle) { return static_cast<HDC>(handle); }

// Whether one pixel of the desktop can be read now.
bool gdiUsable() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP pixel = memory != nullptr ? CreateCompatibleBitmap(screen, 1, 1) : nullptr;
  bool usable = false;
  if (pixel != nullptr) {
    HGDIOBJ previous = SelectObject(memory, pixel);
    usable = BitBlt(memory, 0, 0, 1, 1, screen, 0, 0, SRCCOPY) != 0 && !listGdiMonitors().empty();
    SelectObject(memory, previous);
    DeleteObject(pixel);
  }
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return usable;
}

int gdiScreenCount() {
  const std::size_t count = listGdiMonitors().size();
  return count == 0 ? 1 : static_cast<int>(count);
}

}  // namespace

std::vector<GdiMonitor> listGdiMonitors() {
  std::vector<GdiMonitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, &addMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

GdiCaptureSource::~GdiCaptureSource() { close(); }

int GdiCaptureSource::open(int screenIndex) {
  close();
  const std::vector<GdiMonitor> monitors = listGdiMonitors();
  if (monitors.empty()) return kCaptureNoDisplay;
  if (screenIndex < 0 || screenIndex >= static_cast<int>(monitors.size())) return kCaptureNoScreen;
  screenIndex_ = screenIndex;
  monitor_ = monitors[static_cast<std::size_t>(screenIndex)];
  screenDc_ = GetDC(nullptr);
  if (screenDc_ == nullptr) return kCaptureNoDisplay;
  memoryDc_ = CreateCompatibleDC(dc(screenDc_));
  if (memoryDc_ == nullptr || !makeBitmap(monitor_.width, monitor_.height)) {
    close();
    return kCaptureFailed;
  }
  lastListUs_ = nowMicros();
  return kCaptureOk;
}

bool GdiCaptureSource::makeBitmap(int width, int height) {
  freeBitmap();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows, as the pictures are handed out
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;     // bytes B, G, R, X in memory
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc(memoryDc_), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return false;
  bitmap_ = bitmap;
  previous_ = SelectObject(dc(memoryDc_), bitmap);
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

void GdiCaptureSource::freeBitmap() {
  if (bitmap_ != nullptr) {
    SelectObject(dc(memoryDc_), static_cast<HGDIOBJ>(previous_));
    DeleteObject(static_cast<HGDIOBJ>(bitmap_));
  }
  bitmap_ = nullptr;
  previous_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
}

int GdiCaptureSource::capture(CapturedPicture& picture) {
  if (memoryDc_ == nullptr) return kCaptureNoDisplay;
  // The monitors are read again once a second: a changed size gives a new bitmap.
  const std::int64_t now = nowMicros();
  if (now - lastListUs_ >= 1000000) {
    lastListUs_ = now;
    const std::vector<GdiMonitor> monitors = listGdiMonitors();
    if (screenIndex_ >= static_cast<int>(monitors.size())) return kCaptureNoScreen;
    monitor_ = monitors[static_cast<std::size_t>(screenIndex_)];
    if ((monitor_.width != width_ || monitor_.height != height_) &&
        !makeBitmap(monitor_.width, monitor_.height)) {
      return kCaptureFailed;
    }
  }
  const std::int64_t taken = nowMicros();
  if (!BitBlt(dc(memoryDc_), 0, 0, width_, height_, dc(screenDc_), monitor_.x, monitor_.y,
              SRCCOPY | CAPTUREBLT)) {
    return kCaptureNoDisplay;
  }
  GdiFlush();
  picture.pixels = bits_;
  picture.stride = width_ * 4;
  picture.width = width_;
  picture.height = height_;
  picture.captureTimeUs = taken;
  return kCaptureOk;
}

void GdiCaptureSource::close() {
  freeBitmap();
  if (memoryDc_ != nullptr) DeleteDC(dc(memoryDc_));
  if (screenDc_ != nullptr) ReleaseDC(nullptr, dc(screenDc_));
  memoryDc_ = nullptr;
  screenDc_ = nullptr;
}

const CaptureBackend& gdiBackend() {
  static const CaptureBackend backend{
      "gdi", gdiUsable, gdiScreenCount,
      []() -> std::unique_ptr<CaptureSource> { return std::make_unique<GdiCaptureSource>(); }};
  return backend;
}

}  // namespace media
