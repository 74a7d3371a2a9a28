#pragma once
// Capture of the Windows desktop through GDI: each monitor is one screen of ours, the primary
// monitor first, then the others in the system's order. Pictures are copied with BitBlt into
// one top-down 32-bit DIB section that is reused until the monitor's size changes; a monitor
// whose size changes gives pictures of its new size. A desktop that cannot be read (a locked
// session, no display) makes capture() answer kCaptureNoDisplay.
#include <cstdint>
#include <vector>

#include "CaptureSource.h"

namespace media {

struct GdiMonitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The monitors in our order (see above). Any thread.
std::vector<GdiMonitor> listGdiMonitors();

class GdiCaptureSource final : public CaptureSource {
 public:
  GdiCaptureSource() = default;
  ~GdiCaptureSource() override;
  GdiCaptureSource(const GdiCaptureSource&) = delete;
  GdiCaptureSource& operator=(const GdiCaptureSource&) = delete;

  int open(int screenIndex) override;
  int capture(CapturedPicture& picture) override;
  void close() override;
  const char* name() const override { return "gdi"; }

 private:
  bool makeBitmap(int width, int height);
  void freeBitmap();

  int screenIndex_ = 0;
  GdiMonitor monitor_;
  void* screenDc_ = nullptr;  // HDC
  void* memoryDc_ = nullptr;  // HDC
  void* bitmap_ = nullptr;    // HBITMAP
  void* previous_ = nullptr;  // the memory DC's bitmap before ours
  std::uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::int64_t lastListUs_ = 0;
};

const CaptureBackend& gdiBackend();

}  // namespace media
