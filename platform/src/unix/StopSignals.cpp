#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  // Blocked signals stay pending until the watcher's sigwait takes them; threads started
  // from here on inherit the mask, so no thread without a handler can be chosen to receive
  // one (the default action would end the whole process).
  sigset_t set = stopSignalSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  interruptWasBlocked_ = sigismember(&previous, SIGINT) == 1;
  terminateWasBlocked_ = sigismember(&previous, SIGTERM) == 1;
  watcher_ = std::thread(&StopSignals::watch, this);
}

StopSignals::~StopSignals() {
  stopping_ = true;
  // Directed at the watcher alone, so it ends its sigwait without touching the process.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  sigset_t restore;
  sigemptyset(&restore);
  if (!interruptWasBlocked_) sigaddset(&restore, SIGINT);
  if (!terminateWasBlocked_) sigaddset(&restore, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &restore, nullptr);
}

void StopSignals::watch() {
  const sigset_t set = stopSignalSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (stopping_) return;
    onStop_(signal);
  }
}

void ignoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace platform
