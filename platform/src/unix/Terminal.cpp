#include "platform/Terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kLongestLine = 4096;  // the rest of a longer line is read and dropped

// What the signal handler needs to give the terminal its echo back; set only while a read runs.
int quietTerminal = -1;
struct termios savedSettings;
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof kRestoredSignals / sizeof kRestoredSignals[0]];

void restoreAndResignal(int signal) {
  // Only async-signal-safe calls: the person's terminal must not stay without echo when the
  // signal ends the program.
  if (quietTerminal >= 0) tcsetattr(quietTerminal, TCSANOW, &savedSettings);
  for (std::size_t i = 0; i < sizeof kRestoredSignals / sizeof kRestoredSignals[0]; ++i) {
    if (kRestoredSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  raise(signal);
}

void writeAll(int terminal, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(terminal, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace

bool readSecretLine(int terminal, const std::string& prompt, std::string& line) {
  struct termios settings;
  if (tcgetattr(terminal, &settings) != 0) return false;
  savedSettings = settings;
  quietTerminal = terminal;
  struct sigaction restore {};
  restore.sa_handler = restoreAndResignal;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < sizeof kRestoredSignals / sizeof kRestoredSignals[0]; ++i) {
    sigaction(kRestoredSignals[i], &restore, &previousActions[i]);
    // An ignored signal stays ignored: it ends nothing, so the echo must stay off.
    if (previousActions[i].sa_handler == SIG_IGN) {
      sigaction(kRestoredSignals[i], &previousActions[i], nullptr);
    }
  }

  // Line editing and the signal keys stay on; only the echo goes. TCSAFLUSH drops what was
  // typed before the prompt, which would otherwise have been echoed already.
  struct termios quiet = settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  bool ok = tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
  if (ok) {
    writeAll(terminal, prompt.data(), prompt.size());
    std::string typed;
    bool ended = false;
    for (;;) {
      char c = 0;
      ssize_t got = read(terminal, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      if (typed.size() < kLongestLine) typed.push_back(c);
    }
    // End of input before any character (Ctrl-D) means nothing was given; an empty line is
    // an empty answer.
    ok = ended || !typed.empty();
    if (ok) line.swap(typed);
    tcsetattr(terminal, TCSAFLUSH, &settings);
    writeAll(terminal, "\n", 1);
  }

  for (std::size_t i = 0; i < sizeof kRestoredSignals / sizeof kRestoredSignals[0]; ++i) {
    sigaction(kRestoredSignals[i], &previousActions[i], nullptr);
  }
  quietTerminal = -1;
  return ok;
}

bool readSecretLine(const std::string& prompt, std::string& line) {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  bool ok = readSecretLine(terminal, prompt, line);
  close(terminal);
  return ok;
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
