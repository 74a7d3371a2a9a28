/*
 * Turns typed lines into requests to the box, on a thread of its own. start() makes a pipe and
 * launches read(), which waits on the input and the pipe together, cuts the input into lines and
 * hands each to run(); the answer goes to say_. The destructor wakes read() through the pipe and
 * joins it. For typed commands say_ and quit_ run on the reading thread, so neither may destroy
 * this object: the thread would be joining itself.
 */
#include "ConsoleCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace lumobox {

const char kCommandHelp[] =
    "commands on standard input while it runs, one per line:\n"
    "  hangup               end the current call (HangupCallRqst)\n"
    "  fullscreen on|off    show the stream full screen or not (ModifyCallRqst)\n"
    "  keyframe             ask the client for a key frame (IFrameRqst)\n"
    "  quit                 stop, as Ctrl-C does\n";

namespace {

// The longest command line kept; the rest of a longer line is dropped.
constexpr std::size_t kLongestLine = 256;

// Besides 0 and the two named codes, `result` is taken as a negated errno: -EPIPE is shown as the
// text for EPIPE.
std::string outcome(const char* what, int result) {
  if (result == 0) return std::string(what) + " sent";
  if (result == boxemu::kNoCall) return std::string(what) + " not sent: no call yet";
  if (result == boxemu::kNoConnection) return std::string(what) + " not sent: no client connected";
  return std::string(what) + " not sent: " + std::strerror(-result);
}

}  // namespace

ConsoleCommands::ConsoleCommands(boxemu::BoxEmulator& box, std::function<void(const std::string&)> say,
                                 std::function<void()> quit)
    : box_(box), say_(std::move(say)), quit_(std::move(quit)) {}

ConsoleCommands::~ConsoleCommands() {
  if (reader_.joinable()) {
    const char byte = 1;
    const ssize_t written = write(stopFds_[1], &byte, 1);
    (void)written;
    // Join before closing, because read() still polls stopFds_[0] until it returns.
    reader_.join();
  }
  for (int& fd : stopFds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void ConsoleCommands::start(int fd) {
  // A thread that has finished but not been joined is still joinable, so a second start() does
  // nothing even after the input has ended.
  if (reader_.joinable() || pipe2(stopFds_, O_CLOEXEC) != 0) return;
  reader_ = std::thread(&ConsoleCommands::read, this, fd);
}

void ConsoleCommands::read(int fd) {
  // Kept across reads, so a line that arrives in two pieces is put together.
  std::string line;
  bool overlong = false;
  char buffer[512];
  for (;;) {
    pollfd polled[2] = {{fd, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the input, so waiting commands do not delay the destructor.
    if (polled[1].revents != 0) return;
    if (polled[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // end of input: the box goes on
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        // A line of exactly 256 characters still runs; the 257th marks it overlong.
        if (!overlong) say_(run(line));
        else say_("command line too long: ignored");
        line.clear();
        overlong = false;
      } else if (line.size() < kLongestLine) {
        line.push_back(buffer[i]);
      } else {
        overlong = true;
      }
    }
  }
}

std::string ConsoleCommands::run(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> word;
  // Splits on any white space, so extra blanks and a trailing carriage return do no harm.
  for (std::string w; words >> w;) word.push_back(w);
  if (word.empty()) return {};
  const std::string& command = word[0];
  if (command == "hangup" && word.size() == 1) return outcome("HangupCallRqst", box_.sendHangupCallRqst());
  if (command == "keyframe" && word.size() == 1) return outcome("IFrameRqst", box_.sendIFrameRqst());
  if (command == "fullscreen" && word.size() == 2 && (word[1] == "on" || word[1] == "off")) {
    // Full screen carries a size that is not 0: the stream's own when known.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (word[1] == "on") {
      const boxemu::ReceiverStats stats = box_.media() ? box_.media()->totals() : boxemu::ReceiverStats{};
      // With no media or no size known yet the largest value is sent; "off" leaves both at 0.
      width = stats.width > 0 ? static_cast<std::uint32_t>(stats.width) : 0xFFFFFFFFu;
      height = stats.height > 0 ? static_cast<std::uint32_t>(stats.height) : 0xFFFFFFFFu;
    }
    return outcome("ModifyCallRqst", box_.sendModifyCallRqst(width, height));
  }
  if (command == "quit" && word.size() == 1) {
    if (quit_) quit_();
    return "quitting";
  }
  // Leaves out the help text's final newline, as the result is to be printed as a line.
  return "unknown command \"" + line + "\"\n" + std::string(kCommandHelp, std::strlen(kCommandHelp) - 1);
}

}  // namespace lumobox
