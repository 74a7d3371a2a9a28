/*
 * Sends the requests of one call over its session, always from the io thread. An operation called
 * elsewhere posts itself to the proxy with copied arguments and returns 0; on the io thread it
 * encodes a header and body into a stack buffer and passes that to sendMessage. The session is
 * held as a raw pointer paired with a weak liveness token, which has to be checked before each
 * use. For a forwarded operation, 0 therefore means queued, not sent.
 */
#include "CallAgent.h"

#include <boost/bind/bind.hpp>
#include <cstring>

#include "ReactorThread.h"
#include "ICallUser.h"
#include "ResultCodes.h"
#include "SessionBase.h"
#include "ThreadProxy.h"
#include "Trace.h"

namespace cm {

namespace {
constexpr std::size_t kSetupCallMessageSize = kPduHeaderSize + kSetupCallBodySize;
constexpr std::size_t kCallMediaMessageSize = kPduHeaderSize + kCallMediaBodySize;
constexpr std::size_t kCallBaseMessageSize = kPduHeaderSize + kCallBaseBodySize;
}  // namespace

CallAgent::CallAgent(ICallUser* user, std::uint32_t sessionId, std::uint32_t callNo,
                     SessionBase* session, IOThread* ioThread, boost::shared_ptr<ThreadProxy> proxy,
                     boost::weak_ptr<void> sessionAlive)
    : user_(user),
      callId_{sessionId, callNo},
      session_(session),
      ioThread_(ioThread),
      proxy_(std::move(proxy)),
      sessionAlive_(std::move(sessionAlive)) {
  (void)valueC_, (void)flagD_;
}

CallAgent::~CallAgent() = default;

UserEquipmentInfo* CallAgent::userEquipmentInfo() {
  // The lock covers only fetching the pointer. The object is deleted by the next
  // setUserEquipmentInfo, setup included, so a caller must not keep the pointer across one.
  std::lock_guard<std::mutex> guard(equipmentLock_);
  return userEquipmentInfo_.get();
}

void CallAgent::setUserEquipmentInfo(UserEquipmentInfo* info) {
  std::lock_guard<std::mutex> guard(equipmentLock_);
  userEquipmentInfo_.reset(info);
}

bool CallAgent::onIoThread() const { return ioThread_ != nullptr && ioThread_->isCurrentThread(); }

void CallAgent::forward(boost::function<void()> call) { proxy_->post(std::move(call)); }

int CallAgent::sendMessage(const char* message, std::size_t length) {
  // The session's life and its send buffer are settled on the io thread only.
  if (ioThread_ != nullptr) ioThread_->assertInIoThread();
  // Guards the raw session_ pointer. Check and send form one step only because the session ends on
  // this same thread; from another thread it could vanish between the two.
  if (sessionAlive_.expired()) {
    CM_TRACE(2, "call [%d:%d] has no session any more, nothing sent.", callId_.sessionId,
             callId_.callNo);
    return kNullOrMissing;
  }
  return session_->send(message, length);
}

int CallAgent::setup(const _CallInfo& callInfo, const _MediaDesp& mediaDesp,
                     const UserEquipmentInfo& userEquipmentInfo) {
  // Stored before the thread check, so userEquipmentInfo() shows the new data as soon as setup
  // returns, even when sending is still queued. The forwarded run stores a fresh copy once more.
  auto* copy = new UserEquipmentInfo(userEquipmentInfo);
  copy->deviceName[sizeof copy->deviceName - 1] = '\0';  // the trace line reads it as text
  setUserEquipmentInfo(copy);
  if (!onIoThread()) {
    CM_TRACE(5, "session setup call, to proxy.");
    // shared_from_this keeps the call alive until the io thread gets to it, and bind copies the
    // arguments, which may be gone by then. It goes through forwardedSetup because the queue
    // discards results and a failed send would otherwise reach nobody.
    forward(boost::bind(&CallAgent::forwardedSetup, shared_from_this(), callInfo, mediaDesp, userEquipmentInfo));
    return 0;
  }
  {
    // Another thread may replace, and so delete, the stored info while the trace line reads its
    // name.
    std::lock_guard<std::mutex> guard(equipmentLock_);
    CM_TRACE(5, "session setup call, in io thread,deviceName %s.\n", userEquipmentInfo_->deviceName);
  }
  SetupCallBody body;
  body.callBase = callId_;
  body.callInfo = callInfo;
  body.mediaDesp = mediaDesp;
  // Sends the caller's data as given; the forced terminator above is only in the stored copy.
  body.userEquipmentInfo = userEquipmentInfo;
  char message[kSetupCallMessageSize];
  writePduHeader(message, kSetupCallRqst, kSetupCallBodySize);
  int rc = encodeSetupCall(message + kPduHeaderSize, &body);
  if (rc != 0) return rc;
  return sendMessage(message, sizeof message);
}

void CallAgent::forwardedSetup(const _CallInfo& callInfo, const _MediaDesp& mediaDesp,
                               const UserEquipmentInfo& userEquipmentInfo) {
  // On the io thread now, so setup sends at once and rc is the real outcome, not the 0 of a
  // forwarded call.
  int rc = setup(callInfo, mediaDesp, userEquipmentInfo);
  // Whoever asked waits for the box's answer; a request that never left gets none, so it is
  // reported as refused with the send's result. Only while the session lives and has not been
  // given back: the call's user outlives its session, not the session's end (it may be gone
  // by the time this runs). Both are settled on the io thread, where this runs.
  if (sessionAlive_.expired() || session_->isRetired()) return;
  if (rc != 0 && user_ != nullptr) {
    CM_TRACE(2, "session setup call [%d:%d] not sent, rt=%d.", callId_.sessionId, callId_.callNo, rc);
    // rc is a local, so the pointer is good only during the callback.
    user_->onCallRejected(shared_from_this(), &rc);
  }
}

int CallAgent::sendCallMedia(std::uint32_t msgCode, const _MediaDesp& mediaDesp) {
  char message[kCallMediaMessageSize];
  writePduHeader(message, msgCode, kCallMediaBodySize);
  // The body is the call's id followed directly by the media description, whose encoder is given
  // just the room left after the CallBase. A failed encoding returns before anything is sent.
  int rc = encodeCallBase(message + kPduHeaderSize, &callId_);
  if (rc == 0)
    rc = encodeMediaDesp(message + kPduHeaderSize + sizeof(CallBase),
                         kCallMediaBodySize - static_cast<int>(sizeof(CallBase)), &mediaDesp);
  if (rc != 0) return rc;
  return sendMessage(message, sizeof message);
}

int CallAgent::sendCallBase(std::uint32_t msgCode) {
  char message[kCallBaseMessageSize];
  writePduHeader(message, msgCode, kCallBaseBodySize);
  int rc = encodeCallBase(message + kPduHeaderSize, &callId_);
  if (rc != 0) return rc;
  return sendMessage(message, sizeof message);
}

int CallAgent::connect(const _MediaDesp& mediaDesp) {
  if (!onIoThread()) {
    // Runs this same method again on the io thread, where the test above lets it through. Its
    // result is dropped there: unlike setup, a connect that fails after forwarding is not reported
    // to the user.
    forward(boost::bind(&CallAgent::connect, shared_from_this(), mediaDesp));
    return 0;
  }
  CM_TRACE(4, "session connect call [%d:%d], in io thread.", callId_.sessionId, callId_.callNo);
  return sendCallMedia(kConnectCallRqst, mediaDesp);
}

int CallAgent::update(const _MediaDesp& mediaDesp) {
  if (!onIoThread()) {
    forward(boost::bind(&CallAgent::update, shared_from_this(), mediaDesp));
    return 0;
  }
  CM_TRACE(4, "session update call, in io thread.\n");
  return sendCallMedia(kModifyCallRqst, mediaDesp);
}

int CallAgent::hangUp() {
  if (!onIoThread()) {
    // The queued function holds its own reference, so the caller may release the call right after
    // hanging up; the request still goes out if the session is alive by then.
    forward(boost::bind(&CallAgent::hangUp, shared_from_this()));
    return 0;
  }
  CM_TRACE(4, "session hangup call, in io thread.");
  return sendCallBase(kHangupCallRqst);
}

int CallAgent::requestIFrame() {
  if (!onIoThread()) {
    forward(boost::bind(&CallAgent::requestIFrame, shared_from_this()));
    return 0;
  }
  CM_TRACE(4, "session request IFrame, in io thread.call:[%d,%d]", callId_.sessionId, callId_.callNo);
  return sendCallBase(kIFrameRqst);
}

// Answered on the calling thread, with nothing forwarded or sent.
int CallAgent::extraOpB(std::uint32_t) { return kUnsupported; }
int CallAgent::extraOpC(std::uint32_t) { return kUnsupported; }

}  // namespace cm
