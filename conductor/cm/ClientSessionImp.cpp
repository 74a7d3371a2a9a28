/*
 * Drives one login session over TCP: login starts a non-blocking connect, onNewConnection sends
 * the login request once the connection is up, and onMessage strips the header of each message and
 * picks a handler by its code. Handlers of call messages go through findCall, which checks the
 * body and looks the call up, and then report to callUser. The connection work runs on the io
 * thread, while createCall and destroyCall share the call table with it under callsLock.
 * createCall yields a call only after a login answer with result 0 has been handled.
 */
#include "ClientSessionImp.h"

#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/Synch_Options.h>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>

#include "CallAgent.h"
#include "ICallUser.h"
#include "IClientSessionUser.h"
#include "ReactorThread.h"
#include "ResultCodes.h"
#include "Secret.h"
#include "TcpServer.h"
#include "ThreadProxy.h"
#include "Trace.h"

namespace cm {

namespace {

// With USE_REACTOR this limit runs as a reactor timer, so the io thread is not blocked while a box
// fails to answer.
constexpr int kConnectLimitSeconds = 3;
// By the layouts drawn in the codec this is 28 + 384 = 412 bytes.
constexpr int kLoginRqstSize = kPduHeaderSize + kLoginRqstBodySize;


}  // namespace

ClientSessionImp::ClientSessionImp(boost::shared_ptr<IClientSessionUser> sessionUser,
                                   ICallUser* callUser, IOThread* thread,
                                   const TransportAddr* local, const TransportAddr* server)
    : SessionBase(callUser, thread),
      user(std::move(sessionUser)),
      proxy(new ThreadProxy(thread)),
      loginInfo(0),
      localAddress{},
      serverAddress{},
      nextCallNo(1),
      lifeToken_(boost::make_shared<int>(0)) {
  // Both addresses are copied, so the caller's structs need not outlive the constructor. A null
  // pointer leaves the member all zero.
  if (local != nullptr) localAddress = *local;
  if (server != nullptr) serverAddress = *server;
  CM_TRACE(4, "ClientSessionImp server addr %d:%d.", serverAddress.ip, serverAddress.port);
}

ClientSessionImp::~ClientSessionImp() {
  CM_TRACE(4, "ClientSessionImp destroyed.");
  // The attempt goes first: its handler has to be detached while the connection still exists,
  // before teardown disposes of it.
  endConnectionAttempt();
  // Here rather than in SessionBase's destructor: everything the session does on its way out
  // (the connection's close and its trace lines) is over before the user reference goes.
  teardown(Disposal::Now);
  // From here the calls' weak pointers are expired, so a call that outlives the session finds it
  // gone instead of using its raw pointer.
  lifeToken_.reset();
  wipeText(pinCode);
  user.reset();
  proxy.reset();
}

// The swap moves the user reference into a local that outlives the delete, so the destructor's own
// reset finds an empty pointer. After the delete no member may be touched.
void ClientSessionImp::release() {
  boost::shared_ptr<IClientSessionUser> owner;
  owner.swap(user);
  delete this;
}

void ClientSessionImp::endConnectionAttempt() {
  if (connector == nullptr) return;
  // The attempt's outcome must never reach a session that is gone.
  if (connection != nullptr) connection->setNewConnectionHandler(nullptr);
  // Closing makes ACE abandon the pending handler, which is why the handler was detached first.
  connector->close();
  connector.reset();
}

int ClientSessionImp::login(const std::string& type, const std::string& pin) {
  if (ioThread == nullptr || !ioThread->isCurrentThread()) {
    CM_TRACE(4, "session login, to proxy.");
    // The forwarded copy of the code is wiped once the io thread has used it.
    auto code = boost::make_shared<SecretText>(pin);
    // The task captures a plain this, which holds because the session's deletion is posted to the
    // same thread and runs after tasks posted earlier. The inner call's return value is dropped,
    // so a forwarding caller learns the outcome from the callbacks alone.
    proxy->post([this, type, code] { login(type, code->text()); });
    return 0;
  }
  CM_TRACE(4, "session login, in io thread.");
  ioThread->assertInIoThread();
  // Given back while the login was on its way: nobody waits for its answer.
  if (isRetired()) return 0;
  if (loggedIn) {
    CM_TRACE(3, "already login.");
    return 0;
  }
  LoginRqstBody fieldCheck;
  // A trial fill into a scratch body refuses overlong strings before the stored ones or the
  // current connection are touched. It also lets onNewConnection fill the real body without
  // checking again.
  if (!fillTextField(fieldCheck.clientType, type) || !fillTextField(fieldCheck.pinCode, pin)) {
    wipeBytes(&fieldCheck, sizeof fieldCheck);
    CM_TRACE(2, "login refused: client type or access code longer than its field.");
    user->onError(kFailed);
    return kFailed;
  }
  wipeBytes(&fieldCheck, sizeof fieldCheck);
  // The old code is wiped before the assignment, which could otherwise free its buffer with the
  // text still in it.
  wipeText(pinCode);
  clientType = type;
  pinCode = pin;
  if (connector != nullptr) return 0;  // the attempt in progress sends the new strings

  // A connection that is up but not logged in is replaced, not left reporting to us.
  discardConnection();
  connection.reset(new TcpConnection(this, ioThread));
  connector.reset(new Connector(ioThread->reactor(), ACE_NONBLOCK));

  // ACE takes both numbers in host order and converts them. The port is the low 16 bits of its
  // word: 0x00011F90 gives 0x1F90, which is 8080.
  ACE_INET_Addr remote(static_cast<u_short>(serverAddress.port & 0xFFFF), serverAddress.ip);
  char dotted[32];
  remote.get_host_addr(dotted, sizeof dotted);
  CM_TRACE(5, "start connecting [%s:%d]...", dotted, remote.get_port_number());
  ACE_Synch_Options options(ACE_Synch_Options::USE_REACTOR, ACE_Time_Value(kConnectLimitSeconds));
  // ACE's connect takes the handler pointer by reference, so it gets a local copy and the member
  // keeps the ownership.
  TcpConnection* attempt = connection.get();
  int rc = connector->connect(attempt, remote, options, ACE_sap_any_cast(const ACE_INET_Addr&), 1, O_RDWR, 0);
  CM_TRACE(5, " connect return: %d", rc);
  return rc == 0 ? 0 : kFailed;
}

void ClientSessionImp::onNewConnection(TcpConnection* attempt) {
  CM_TRACE(4, "ClientSession new connection");
  if (ioThread != nullptr) ioThread->assertInIoThread();
  // The outcome of an attempt this session has already given up (and disposed of).
  if (attempt != connection.get()) return;
  // The attempt is settled. A null connector is also what lets a later login start a new one.
  if (connector != nullptr) {
    connector->close();
    connector.reset();
  }
  if (isRetired()) {
    // Given back meanwhile: nobody waits for this login any more.
    teardown(Disposal::Deferred);
    return;
  }
  if (!attempt->isConnected()) {
    CM_TRACE(2, "connect failed.");
    // The connection itself makes this report and its method may still be on the stack, so
    // deletion is put off. Releasing it leaves the member null for the next login.
    connection.release()->destroyLater();
    user->onLogin(0, 0, kConnectionClosed);
    return;
  }
  // Set before the request is sent, so that the answer finds this session as its receiver.
  attempt->setUser(this);

  char message[kLoginRqstSize];
  std::memset(message, 0, sizeof message);
  writePduHeader(message, kLoginRqst, kLoginRqstBodySize);
  LoginRqstBody body;
  fillTextField(body.clientType, clientType);
  fillTextField(body.pinCode, pinCode);
  encodeLoginRqst(message + kPduHeaderSize, &body);
  int rt = send(message, sizeof message);
  // The code now lies in two stack buffers. Both are wiped before rt is looked at, so a failed
  // send leaves no copy here either.
  wipeBytes(&body, sizeof body);
  wipeBytes(message, sizeof message);
  if (rt != 0) user->onError(rt);
  CM_TRACE(4, "session, sending login rqst, rt=%d\n", rt);
}

void ClientSessionImp::onMessage(const char* msg, int len) {
  if (ioThread != nullptr) ioThread->assertInIoThread();
  PduHeader header;
  if (decodePduHeader(msg, len, &header) != 0) {
    CM_TRACE(2, "session recv message (len=%d), decode base failed.", len);
    return;
  }
  ACE_DEBUG((LM_DEBUG, "session recv message: %d\n", header.msgCode));
  // The body length comes from the bytes received, not from header.bodyLength. A successful header
  // decode means it cannot be negative: 36 bytes leave 8, just a call id.
  const char* body = msg + kPduHeaderSize;
  int length = len - kPduHeaderSize;
  switch (header.msgCode) {
    case kLoginRsp: handleLoginRsp(body, length); break;
    case kSetupCallRsp: handleSetupCallRsp(body, length); break;
    case kModifyCallRqst: handleModifyCallRqst(body, length); break;
    case kHangupCallRqst: handleHangupCallRqst(body, length); break;
    case kIFrameRqst: handleIFrameRqst(body, length); break;
    default: break;
  }
}

int ClientSessionImp::handleLoginRsp(const char* body, int length) {
  LoginRspBody rsp;
  int rc = decodeLoginRsp(body, length, &rsp);
  if (rc != 0) {
    user->onError(kUndecodable);
    return rc;
  }
  {
    // The host's thread reads them in createCall, which may run as soon as an earlier answer
    // woke it, while a second answer arrives here.
    std::lock_guard<std::mutex> guard(callsLock);
    // With -9 the two numbers hold the first bytes of the refusal text.
    loggedIn = rsp.result == 0;
    loginInfo = rsp.accepted.loginInfo;
    sessionId = rsp.accepted.sessionId;
  }
  // Called with the lock released, so the user may call createCall from inside the callback
  // without deadlocking.
  user->onLogin(rsp.accepted.sessionId, rsp.accepted.loginInfo, rsp.result);
  return 0;
}

int ClientSessionImp::findCall(const char* body, int length, int shortest, CallPtr& found,
                               const std::function<int()>& decodeFields) {
  int rc = body == nullptr ? kNullOrMissing : length < shortest ? kTooShort : 0;
  CallBase id{};
  if (rc == 0) rc = decodeCallBase(body, length, &id);
  if (rc == 0 && decodeFields) rc = decodeFields();
  if (rc != 0) {
    user->onError(kUndecodable);
    return rc;
  }
  // Success with an empty result, which is why the handlers test the call as well as rc.
  if (callUser == nullptr) return 0;
  {
    // The lock covers only the lookup. The shared copy keeps the call alive through the callback
    // even if destroyCall removes it meanwhile.
    std::lock_guard<std::mutex> guard(callsLock);
    auto entry = calls.find(id);
    if (entry != calls.end()) found = entry->second;
  }
  if (!found) {
    user->onError(kUnknownCall);
    return kUnknownCall;
  }
  return 0;
}

int ClientSessionImp::handleSetupCallRsp(const char* body, int length) {
  SetupCallRspBody answer;
  CallPtr call;
  // The lambda fills answer only after the size check and the call id have passed, so answer is
  // read below only when fully decoded.
  int rc = findCall(body, length, kSetupCallRspBodyMin, call, [&] { return decodeSetupCallRsp(body, length, &answer); });
  if (rc != 0 || !call) return rc;
  if (answer.result == 0)
    callUser->onCallAccepted(call, &answer.mediaDesp);
  else
    callUser->onCallRejected(call, &answer.result);
  return 0;
}

int ClientSessionImp::handleModifyCallRqst(const char* body, int length) {
  _MediaDesp asked;
  CallPtr call;
  // The stream record starts after the 8-byte call id, hence the same 8 is taken off the length.
  int rc = findCall(body, length, kCallMediaBodySize, call,
                    [&] { return decodeMediaDesp(body + 8, length - 8, &asked); });
  if (rc != 0 || !call) return rc;
  CM_TRACE(4, "handleModifyCallRqst callid:%d type:%d (w,h):(%d,%d)", call->callId()->sessionId,
           asked.type, asked.formatB.words[kFormatWidth], asked.formatB.words[kFormatHeight]);
  callUser->onCallUpdate(call, &asked);
  return 0;
}

int ClientSessionImp::handleHangupCallRqst(const char* body, int length) {
  CallPtr call;
  int rc = findCall(body, length, kCallBaseBodySize, call, nullptr);
  if (rc != 0 || !call) return rc;
  CM_TRACE(4, "handleHangupCallRqst callid:%d", call->callId()->sessionId);
  const int reason = kBoxHungUp;
  // The call stays in the table after this report; destroyCall is what removes it. The reason is a
  // local, valid only during the callback.
  callUser->onCallEnd(call, &reason);
  return 0;
}

int ClientSessionImp::handleIFrameRqst(const char* body, int length) {
  CallPtr call;
  int rc = findCall(body, length, kCallBaseBodySize, call, nullptr);
  if (rc != 0 || !call) return rc;
  callUser->onRequestIFrame(call);
  return 0;
}

void ClientSessionImp::onSessionClose(int reason) {
  CM_TRACE(4, "session close for reason %d.", reason);
  user->onError(reason);
}

CallPtr ClientSessionImp::createCall(ICallUser* callUserOfCall) {
  CM_TRACE(4, "session create call.");
  std::lock_guard<std::mutex> guard(callsLock);
  if (!loggedIn) {
    CM_TRACE(2, "not login!");
    return CallPtr();
  }
  // Call numbers skip 0: after 4294967295 the increment wraps to 0, and the next call gets 1.
  if (nextCallNo == 0) nextCallNo = 1;
  std::uint32_t callNo = nextCallNo++;
  CallPtr call(new CallAgent(callUserOfCall, sessionId, callNo, this, ioThread, proxy, lifeToken_));
  calls[CallBase{sessionId, callNo}] = call;
  return call;
}

// The by-value parameter still holds a reference when the lock is released, so erasing the entry
// cannot run the call's destructor under callsLock. An id not in the table erases nothing.
void ClientSessionImp::destroyCall(CallPtr call) {
  if (!call) return;
  const CallBase id = *call->callId();
  CM_TRACE(4, "session destroy call [%d:%d]", id.sessionId, id.callNo);
  std::lock_guard<std::mutex> guard(callsLock);
  calls.erase(id);
}

}  // namespace cm
