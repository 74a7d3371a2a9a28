/*
 * Stands in for a real conductor in the tests by answering from a script. Operations run on the
 * caller's thread: they note their name and arguments in a shared record, run a hook where the
 * script has one, and return a scripted result. Notifications take another path, through a queue
 * that a single worker thread empties in order, so the client sees them arrive from a foreign
 * thread. One mutex and one condition variable guard that queue, while the record has a lock of
 * its own and can be read after the fake is gone.
 */
#include "FakeConductor.h"

#include <cstring>

namespace lumoclient_test {

void FakeRecord::add(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
}

// Gives back a copy made under the lock, so a test can walk the list while other threads go on
// adding to it.
std::vector<std::string> FakeRecord::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

// Takes no lock itself: calls() locks and releases, and locking here as well would hang because
// std::mutex is not recursive.
std::string FakeRecord::joined() const {
  std::string text;
  for (const std::string& call : calls()) text += (text.empty() ? "" : ",") + call;
  return text;
}

void FakeRecord::setAccessCode(const std::string& code) {
  std::lock_guard<std::mutex> guard(lock_);
  accessCode_ = code;
}

std::string FakeRecord::accessCode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return accessCode_;
}

void FakeRecord::noteWrongThread(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  wrongThread_.push_back(call);
}

std::vector<std::string> FakeRecord::wrongThreadCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return wrongThread_;
}

FakeConductor::FakeConductor(ConductorNotify* notify, std::shared_ptr<FakeRecord> record,
                             FakeScript script)
    : notify_(notify), record_(std::move(record)), script_(std::move(script)) {
  // Started in the body, once the members are built, because runCallbacks uses the mutex, the
  // queue and the flags at once.
  callbackThread_ = std::thread(&FakeConductor::runCallbacks, this);
}

// Must run on a thread other than the callback thread, since a thread cannot join itself. "delete"
// is recorded after the join, so it comes after whatever the last callbacks recorded.
FakeConductor::~FakeConductor() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  callbackThread_.join();
  record_->add("delete");
}

void FakeConductor::onCallbackThread(std::function<void(ConductorNotify&)> work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    work_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void FakeConductor::drainCallbacks() {
  std::unique_lock<std::mutex> guard(lock_);
  // An item leaves the queue before it runs, so an empty queue alone does not mean the last
  // callback has finished; busy_ covers that gap. Called from inside a callback this would wait
  // forever.
  changed_.wait(guard, [this] { return work_.empty() && !busy_; });
}

void FakeConductor::runCallbacks() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return ending_ || !work_.empty(); });
    // The queue can be empty here only when ending_ is set, so work still queued at destruction
    // runs before the thread ends.
    if (work_.empty()) return;
    auto work = std::move(work_.front());
    work_.pop_front();
    busy_ = true;
    // The lock is released while the callback runs, so that the callback may itself queue more
    // work.
    guard.unlock();
    work(*notify_);
    guard.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void FakeConductor::record(const std::string& call) {
  if (std::this_thread::get_id() == callbackThread_.get_id()) record_->noteWrongThread(call);
  record_->add(call);
}

void FakeConductor::deliverAnswers() {
  for (const ServerInfo& answer : script_.answers) {
    // The answer is captured by value, so the pointer handed to the notification stays valid for
    // the whole callback.
    onCallbackThread([answer](ConductorNotify& notify) { notify.onServerDetected(&answer); });
  }
}

int FakeConductor::startServerDetecting() {
  record("startServerDetecting");
  if (script_.detectResult == 0) deliverAnswers();
  // Runs after the answers are queued, so a hook can call drainCallbacks to be sure they have
  // arrived. It runs for a failing detectResult too.
  if (script_.afterDetect) script_.afterDetect(*this);
  return script_.detectResult;
}

int FakeConductor::stopServerDetecting() {
  record("stopServerDetecting");
  return 0;
}

int FakeConductor::probeServer(const ServerInfo* server) {
  record(std::string("probeServer ") + server->ip);
  if (script_.probeResult == 0) deliverAnswers();
  if (script_.afterDetect) script_.afterDetect(*this);
  return script_.probeResult;
}

int FakeConductor::connectServer(const char* ip, unsigned short port, const char* pinCode) {
  record("connectServer " + std::string(ip) + " " + std::to_string(port));
  record_->setAccessCode(pinCode);
  if (script_.afterConnect) script_.afterConnect(*this);
  const std::size_t later = connects_++;
  // With connectResult 7 and laterConnectResults {5, 0}, four calls return 7, 5, 0 and 7: the
  // first and any past the list fall through to connectResult.
  if (later > 0 && later <= script_.laterConnectResults.size()) {
    return script_.laterConnectResults[later - 1];
  }
  return script_.connectResult;
}

int FakeConductor::connectServer(const char* ip, unsigned short port) {
  return connectServer(ip, port, "");
}

int FakeConductor::setMirrorMode(int mode) {
  record("setMirrorMode " + std::to_string(mode));
  if (script_.onSetMirrorMode) script_.onSetMirrorMode(mode);
  return script_.modeResult;
}

int FakeConductor::onDisplayChange() {
  record("onDisplayChange");
  return 0;
}

int FakeConductor::screenCount() {
  record("screenCount");
  return 1;
}

int FakeConductor::setScreen(int index) {
  record("setScreen " + std::to_string(index));
  return 0;
}

int FakeConductor::mediaItemCount() {
  record("mediaItemCount");
  return 0;
}

int FakeConductor::mediaItemName(int index, char*) {
  record("mediaItemName " + std::to_string(index));
  return -1;
}

int FakeConductor::setMediaItem(int value) {
  record("setMediaItem " + std::to_string(value));
  return 0;
}

int FakeConductor::startMirror() {
  record("startMirror");
  if (script_.afterStart) script_.afterStart(*this);
  return script_.startResult;
}

int FakeConductor::stopMirror() {
  record("stopMirror");
  if (script_.onStopMirror) script_.onStopMirror(*this);
  return 0;
}

int FakeConductor::requestFullscreen() {
  record("requestFullscreen");
  return script_.fullscreenResult;
}

int FakeConductor::exitFullscreen() {
  record("exitFullscreen");
  return 0;
}

MediaPortIntf* FakeConductor::mediaPort() { return nullptr; }

ServerInfo makeAnswer(const std::string& ip, unsigned short port, const std::string& name,
                      std::uint32_t version, const std::string& ident) {
  // Zeroed first and filled to one byte less than each field, so longer text is cut but still ends
  // in a NUL.
  ServerInfo info{};
  std::strncpy(info.ip, ip.c_str(), sizeof info.ip - 1);
  info.port = port;
  std::strncpy(info.name, name.c_str(), sizeof info.name - 1);
  info.version = version;
  std::strncpy(info.ident, ident.c_str(), sizeof info.ident - 1);
  return info;
}

}  // namespace lumoclient_test
