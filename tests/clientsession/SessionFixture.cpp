/*
 * Turns callbacks that arrive on the io thread into lines of text the test thread can wait for and
 * compare. A callback formats its arguments and appends the line under a mutex, and waiters are
 * woken through a condition variable. The fixture starts the io thread before the box emulator and
 * builds sessions that use its owner as both session user and call user. Work that must run on the
 * io thread is posted as an event and waited for, and sessions are deleted by the same route.
 */
#include "SessionFixture.h"

#include <boost/bind/bind.hpp>
#include <future>

#include "IEvent.h"
#include "ThreadProxy.h"

namespace testing_support {

namespace {
// The owner is a plain member of the fixture, so the shared pointer handed to a session must not
// delete it when its last copy goes.
struct NoDelete {
  void operator()(cm::IClientSessionUser*) const {}
};

class RunOnce : public cm::IEvent {
 public:
  explicit RunOnce(std::function<void()> work) : work_(std::move(work)) {}
  int run() override {
    work_();
    return 0;
  }

 private:
  std::function<void()> work_;
};
}  // namespace

std::string callText(const cm::CallPtr& call) {
  const cm::CallBase* id = call->callId();
  return "[" + std::to_string(id->sessionId) + ":" + std::to_string(id->callNo) + "]";
}

// The lock is released before the notification, so a woken waiter does not run straight into a
// mutex that is still held.
void RecordingOwner::add(const std::string& event) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(event);
  }
  arrived_.notify_all();
}

void RecordingOwner::onLogin(std::uint32_t sessionId, std::uint32_t loginInfo, const int& result) {
  add("onLogin " + std::to_string(sessionId) + " " + std::to_string(loginInfo) + " " + std::to_string(result));
}
void RecordingOwner::onError(const int& reason) { add("onError " + std::to_string(reason)); }
void RecordingOwner::onCallAccepted(cm::CallPtr call, const cm::_MediaDesp* desp) {
  add("onCallAccepted " + callText(call) + " " + std::to_string(desp->addressA.port) + " " +
      std::to_string(desp->addressB.port));
}
void RecordingOwner::onCallRejected(cm::CallPtr call, const int* reason) {
  add("onCallRejected " + callText(call) + " " + std::to_string(*reason));
}
void RecordingOwner::onCallEnd(cm::CallPtr call, const int* reason) {
  // The hook runs before the line is recorded: a test that has seen the onCallEnd line knows the
  // hook has finished.
  if (whenCallEnds) whenCallEnds(call);
  add("onCallEnd " + callText(call) + " " + std::to_string(*reason));
}
void RecordingOwner::onCallUpdate(cm::CallPtr call, const cm::_MediaDesp* desp) {
  add("onCallUpdate " + callText(call) + " " + std::to_string(desp->formatB.words[3]) + " " +
      std::to_string(desp->formatB.words[4]));
}
void RecordingOwner::onRequestIFrame(cm::CallPtr call) { add("onRequestIFrame " + callText(call)); }

std::vector<std::string> RecordingOwner::events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

bool RecordingOwner::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  // Lines recorded before the call count too, so the wait returns at once if enough are there.
  // More than `count` may be present on return.
  return arrived_.wait_for(guard, timeout, [&] { return events_.size() >= count; });
}

void RecordingOwner::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  events_.clear();
}

boxemu::BoxOptions SessionTest::boxOptions() {
  boxemu::BoxOptions options;
  options.sessionPort = 0;
  options.discovery = false;
  options.pinCode = "1234";
  options.sessionId = 7;
  // 0x1234 is 4660 in decimal, the number in the expected "onLogin 7 4660 0".
  options.loginInfo = 0x1234;
  // No stream flows in these tests: the offered ports are plain numbers, bound by nobody.
  options.receiveMedia = false;
  options.mediaPortA = 5004;
  options.mediaPortB = 5006;
  return options;
}

void SessionTest::SetUp() {
  io_.reset(new cm::IOThread(new cm::ReactorThreadImp()));
  ASSERT_EQ(io_->start(true), 0);
  box_.reset(new boxemu::BoxEmulator(boxOptions()));
  ASSERT_EQ(box_->start(), 0);
}

void SessionTest::TearDown() {
  // Box and io thread both go before the fixture's members are destroyed, so a callback caused by
  // the closing box still finds owner_ alive.
  box_.reset();
  io_.reset();
}

cm::ClientSessionImp* SessionTest::newSession(std::uint16_t port) {
  // 0x7F000001 is 127.0.0.1. A port of 0 selects the box's own port, which is known after SetUp
  // has started it.
  cm::TransportAddr server{1, 0x7F000001, port != 0 ? port : box_->sessionPort(), 1};
  return new cm::ClientSessionImp(boost::shared_ptr<cm::IClientSessionUser>(&owner_, NoDelete()), &owner_,
                                  io_.get(), nullptr, &server);
}

void SessionTest::destroy(cm::ClientSessionImp* session) {
  // The session is itself the event: running it on the io thread deletes it, so the caller must
  // not use the pointer afterwards.
  ASSERT_EQ(io_->postEvent(static_cast<cm::SessionBase*>(session)), 0);
  onIoThread([] {});  // the deletion ran before this
}

// Must not be called on the io thread, because the wait would block the very thread that has to
// run the event.
void SessionTest::onIoThread(const std::function<void()>& work) {
  std::promise<void> done;
  ASSERT_EQ(io_->postEvent(new RunOnce([&] {
              work();
              done.set_value();
            })),
            0);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

cm::ClientSessionImp* SessionTest::loggedIn() {
  cm::ClientSessionImp* session = newSession();
  session->login("pc-client", "1234");
  EXPECT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events().at(0), "onLogin 7 4660 0");
  // Drops the login line, so a test counts its own events from zero.
  owner_.clear();
  return session;
}

}  // namespace testing_support
