/*
 * Runs a private Xvfb for a test, points DISPLAY at a chosen server and draws on its screens. The
 * constructor forks the server and waits until it reports its display number through a pipe;
 * kill() or the destructor ends and reaps it. DisplayVariable changes the environment of the whole
 * process and restores it on destruction, so nested ones must end in reverse order. Painter's
 * requests are certain to have taken effect only after sync().
 */
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace media_test {

XvfbServer::XvfbServer(const std::vector<ScreenSize>& screens, int displayNumber, bool resets) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  std::vector<std::string> args = {"Xvfb"};
  if (displayNumber >= 0) args.push_back(":" + std::to_string(displayNumber));
  // The server writes its display number and a newline to this descriptor once it is ready, so the
  // pipe has to stay open across exec.
  args.insert(args.end(), {"-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp"});
  // By default an X server resets when its last client disconnects.
  if (!resets) args.push_back("-noreset");
  for (std::size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(std::to_string(screens[i].width) + "x" + std::to_string(screens[i].height) + "x24");
  }
  pid_ = fork();
  if (pid_ == 0) {
    ::close(pipeFds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A read may deliver only part of the number, so the newline marks its end. The parent has
  // closed its write end, so a server that dies gives end of file and ends the loop early.
  while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
    pollfd waiting{pipeFds[0], POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  if (text.find('\n') != std::string::npos) number_ = std::atoi(text.c_str());
}

std::unique_ptr<XvfbServer> XvfbServer::onANumberToComeBackTo(const std::vector<ScreenSize>& screens) {
  std::random_device seed;
  std::uniform_int_distribution<int> numbers(2000, 29999);
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A number in use makes Xvfb end at once, and the next one is tried.
    auto server = std::make_unique<XvfbServer>(screens, numbers(seed));
    if (server->running()) return server;
  }
  // Null after 20 failed attempts, so callers must check.
  return nullptr;
}

XvfbServer::~XvfbServer() { kill(); }

void XvfbServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Allows about 2 seconds for a normal exit. Once this loop has reaped the child, the waitpid
  // below returns -1 rather than 0, so SIGKILL is not sent to a stale pid.
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Makes a later call, such as the destructor's, do nothing.
  pid_ = -1;
}

DisplayVariable::DisplayVariable(const std::string& value) {
  const char* old = std::getenv("DISPLAY");
  had_ = old != nullptr;
  // Copied, because changing the variable can invalidate the pointer from getenv.
  if (had_) saved_ = old;
  if (value.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", value.c_str(), 1);
}

DisplayVariable::~DisplayVariable() {
  if (had_)
    setenv("DISPLAY", saved_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

Painter::Painter(const std::string& display) { display_ = XOpenDisplay(display.c_str()); }

Painter::~Painter() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void Painter::fill(int screen, int x, int y, int width, int height, std::uint32_t rgb) {
  if (display_ == nullptr) return;
  const Window root = RootWindow(display_, screen);
  // A graphics context belongs to one screen and depth, so each fill makes its own for the root it
  // paints.
  GC gc = XCreateGC(display_, root, 0, nullptr);
  XSetForeground(display_, gc, rgb);
  XFillRectangle(display_, root, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display_, gc);
}

void Painter::movePointer(int screen, int x, int y) {
  if (display_ == nullptr) return;
  XWarpPointer(display_, None, RootWindow(display_, screen), 0, 0, 0, 0, x, y);
}

void Painter::sync() {
  // Xlib buffers requests; this sends them and waits until the server has processed them. False
  // keeps queued events.
  if (display_ != nullptr) XSync(display_, False);
}

}  // namespace media_test
