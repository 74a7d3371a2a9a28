#pragma once
// An Xvfb of the test's own on a free display number (Xvfb -displayfd), and a few X11 drawing
// helpers for putting known content on its screens.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace media_test {

struct ScreenSize {
  int width;
  int height;
};

class XvfbServer {
 public:
  // Starts Xvfb with one X screen per entry; waits up to 10 s for it to take connections.
  // `resets`: the server resets itself whenever its last client leaves, as Xvfb does unless
  // told otherwise.
  explicit XvfbServer(const std::vector<ScreenSize>& screens, int displayNumber = -1, bool resets = false);
  // For a test that ends the server and starts it again on the same number: a number far
  // above the ones -displayfd hands out (from 0 up), so that no other test's server takes it
  // in between. Null when no server could be started.
  static std::unique_ptr<XvfbServer> onANumberToComeBackTo(const std::vector<ScreenSize>& screens);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0 && number_ >= 0; }
  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }
  // Ends the server (the display goes away).
  void kill();

 private:
  pid_t pid_ = -1;
  int number_ = -1;
};

// Sets DISPLAY for the test's lifetime and puts the old value back afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string& value);  // "" unsets it
  ~DisplayVariable();

 private:
  bool had_ = false;
  std::string saved_;
};

// A connection that paints on the display.
class Painter {
 public:
  explicit Painter(const std::string& display);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  bool connected() const { return display_ != nullptr; }
  // Fills a rectangle of X screen `screen` with 0xRRGGBB.
  void fill(int screen, int x, int y, int width, int height, std::uint32_t rgb);
  // Puts the pointer at (x, y) of X screen `screen`.
  void movePointer(int screen, int x, int y);
  // Waits until the server has done everything asked so far.
  void sync();

 private:
  Display* display_ = nullptr;
};

}  // namespace media_test
