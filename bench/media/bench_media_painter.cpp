// Moving content for the media benchmark: paints the X screen 60 times a second (bars that
// sweep across a grid) and stamps each picture with the time it was painted, so that a receiver
// of the stream can count distinct pictures and measure screen-to-decoded latency. The stamp is
// the low 32 bits of CLOCK_MONOTONIC in milliseconds, in 32 cells along the top row, each
// width/64 pixels square, cell i white when bit (31 - i) is 1. Runs until killed.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "painter: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const int cell = width / 64;
  auto next = std::chrono::steady_clock::now();
  for (unsigned frame = 0;; ++frame) {
    // A grid of grey, with three bars moving at different speeds.
    XSetForeground(display, gc, 0x303840);
    XFillRectangle(display, root, gc, 0, cell, static_cast<unsigned>(width), static_cast<unsigned>(height - cell));
    const unsigned long colours[] = {0xe04020, 0x20c040, 0x4060e0};
    for (int bar = 0; bar < 3; ++bar) {
      const int x = static_cast<int>((frame * static_cast<unsigned>(6 + bar * 5)) % static_cast<unsigned>(width));
      XSetForeground(display, gc, colours[bar]);
      XFillRectangle(display, root, gc, x, cell + bar * (height / 3), 160, static_cast<unsigned>(height / 3 - cell));
    }
    const auto stamp = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
    for (int i = 0; i < 32; ++i) {
      XSetForeground(display, gc, ((stamp >> (31 - i)) & 1u) != 0 ? 0xffffff : 0x000000);
      XFillRectangle(display, root, gc, i * width / 64, 0, static_cast<unsigned>(cell), static_cast<unsigned>(cell));
    }
    XSync(display, False);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
}
