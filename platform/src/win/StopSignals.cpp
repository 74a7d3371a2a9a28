#include "platform/StopSignals.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

namespace platform {

namespace {

// The console runs its control handler on a thread of its own; the handler only queues the
// request, and the watcher thread of the one StopSignals object calls back.
std::mutex requestsLock;
std::condition_variable requestArrived;
std::deque<int> requests;

BOOL WINAPI onConsoleControl(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = SIGTERM; break;
    default: return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(requestsLock);
    requests.push_back(signal);
  }
  requestArrived.notify_one();
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  watcher_ = std::thread(&StopSignals::watch, this);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  {
    std::lock_guard<std::mutex> guard(requestsLock);
    stopping_ = true;
  }
  requestArrived.notify_one();
  watcher_.join();
  std::lock_guard<std::mutex> guard(requestsLock);
  requests.clear();
}

void StopSignals::watch() {
  std::unique_lock<std::mutex> lock(requestsLock);
  for (;;) {
    requestArrived.wait(lock, [this] { return stopping_.load() || !requests.empty(); });
    if (stopping_) return;
    const int signal = requests.front();
    requests.pop_front();
    lock.unlock();
    onStop_(signal);
    lock.lock();
  }
}

// Windows never ends a process for a write to a closed pipe or socket.
void ignoreBrokenPipes() {}

}  // namespace platform
