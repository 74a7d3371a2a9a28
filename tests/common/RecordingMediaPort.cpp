/*
 * Calls made on a port are appended as text to its own list under its lock, and most return a
 * fixed number, so a test can check both the order of calls and the values passed back. Ports are
 * made by createMediaPort, which publishes the newest through lastPort for last() to find. That
 * pointer and the two flags are shared by the whole process, so clear() on a port does not reset
 * them.
 */
#include "RecordingMediaPort.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace testing_support {

namespace {
std::atomic<RecordingMediaPort*> lastPort{nullptr};
std::atomic<bool> traceFunGiven{false};
}  // namespace

RecordingMediaPort* RecordingMediaPort::last() { return lastPort.load(); }

std::vector<std::string> RecordingMediaPort::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

void RecordingMediaPort::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

bool RecordingMediaPort::hasTraceFun() const { return traceFunGiven.load(); }

void RecordingMediaPort::record(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
}

int RecordingMediaPort::init() { record("init"); return 0; }
int RecordingMediaPort::screenCount() { record("screenCount"); return 2; }
int RecordingMediaPort::setScreen(int index) { record("setScreen " + std::to_string(index)); return 7; }
int RecordingMediaPort::itemCount() { record("itemCount"); return 3; }
int RecordingMediaPort::itemName(int index, char* name) {
  record("itemName " + std::to_string(index));
  // The caller's buffer must hold 8 bytes, terminator included: index 12 gives "item12", while
  // 1234 is cut to "item123".
  if (name != nullptr) std::snprintf(name, 8, "item%d", index);
  return 11;
}
int RecordingMediaPort::setItem(int value) { record("setItem " + std::to_string(value)); return 13; }

int RecordingMediaPort::setProfile(const StreamProfile* p) {
  char text[128];
  // The profile is read unchecked, so it must not be null.
  std::snprintf(text, sizeof text, "setProfile %u %u %u %u %u %u", p->framerate, p->width, p->height,
                p->preset, p->rf, p->maxbitrate);
  record(text);
  return 0;
}

int RecordingMediaPort::setDestination(const char* ip, unsigned short portB, unsigned short portA) {
  record("setDestination " + std::string(ip) + " " + std::to_string(portB) + " " + std::to_string(portA));
  return 0;
}

int RecordingMediaPort::start() {
  record("start");
  // Taken only after record() has released the same lock; the mutex is not recursive, so recording
  // while holding it would deadlock.
  std::lock_guard<std::mutex> guard(lock_);
  running_ = true;
  return 0;
}

int RecordingMediaPort::stop() {
  record("stop");
  std::lock_guard<std::mutex> guard(lock_);
  running_ = false;
  return 0;
}

int RecordingMediaPort::requestKeyFrame() { record("requestKeyFrame"); return 0; }

int RecordingMediaPort::isRunning() {
  // Not recorded, so polling leaves the call list unchanged.
  std::lock_guard<std::mutex> guard(lock_);
  return running_ ? 1 : 0;
}

int RecordingMediaPort::onDisplayChange(const StreamProfile*) { record("onDisplayChange"); return 0; }

}  // namespace testing_support

namespace {
std::atomic<bool> makingNone{false};
}  // namespace

void testing_support::RecordingMediaPort::makeNone(bool none) { makingNone.store(none); }

MediaPortIntf* createMediaPort() {
  // Returns before lastPort is touched, so last() still gives the previous port.
  if (makingNone.load()) return nullptr;
  // The control library never releases its media port; the double keeps every one it made.
  static std::mutex madeLock;
  static std::vector<std::unique_ptr<testing_support::RecordingMediaPort>> made;
  auto* port = new testing_support::RecordingMediaPort();
  {
    std::lock_guard<std::mutex> guard(madeLock);
    made.emplace_back(port);
  }
  testing_support::lastPort.store(port);
  return port;
}

// Only whether a function was given is kept; a null one clears the flag.
void set_media_port_tracefun(MediaPortTraceFun fun) { testing_support::traceFunGiven.store(bool(fun)); }
