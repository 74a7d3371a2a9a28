#include "SessionBase.h"

#include <cstring>
#include <limits>
#include <vector>

#include "AceHandles.h"
#include "ICallUser.h"
#include "ReactorThread.h"
#include "ResultCodes.h"
#include "Secret.h"
#include "TcpServer.h"
#include "Trace.h"
#include "platform/Net.h"
#include "platform/StreamSocket.h"

namespace cm {

namespace {

constexpr std::size_t kHeaderSize = kPduHeaderSize;

// Header plus body, from the bodyLength field (bytes 24 to 27, big-endian). Computed wide so
// that a length near 2^32 cannot wrap into a short message.
std::uint64_t messageLength(const char* header) { return std::uint64_t{peekBodyLength(header)} + kHeaderSize; }

// The queue's own timeouts are absolute; a time in the past means "do not wait".
ACE_Time_Value* noWait() { return const_cast<ACE_Time_Value*>(&ACE_Time_Value::zero); }

}  // namespace

SessionBase::SessionBase(ICallUser* callUser, IOThread* ioThread)
    : bufferState(BS_IDLE),
      callUser(callUser),
      m_tidIdle1(-1),
      recvBuf{},
      recvLen(0),
      sessionId(0),
      loggedIn(false),
      sendBuf(kSendBufSize),
      ioThread(ioThread) {}

SessionBase::~SessionBase() { teardown(Disposal::Now); }

void SessionBase::teardown(Disposal disposal) {
  assertInIoThread();
  if (m_tidIdle1 != -1) {
    if (ioThread != nullptr) ioThread->cancelTimer(m_tidIdle1);
    m_tidIdle1 = -1;
  }
  if (connection != nullptr) {
    connection->close();
    // From onClose we may be inside one of the connection's own callbacks.
    if (disposal == Disposal::Now)
      connection.reset();
    else
      connection.release()->destroyLater();
  }
  // Half a message or unsent bytes of the old connection must not reach a later one.
  recvLen = 0;
  setBufferState(BS_IDLE);
  // The login request (the access code) went through the send buffer.
  wipeBytes(sendBuf.base(), sendBuf.size());
  sendBuf.reset();
  sendQueue.flush();
  std::lock_guard<std::mutex> guard(callsLock);
  calls.clear();
}

void SessionBase::assertInIoThread() const {
  if (ioThread != nullptr) ioThread->assertInIoThread();
}

void SessionBase::setBufferState(int state) {
  if (state == bufferState) return;
  CM_TRACE(4, "BufferState from %d to %d", bufferState, state);
  bufferState = state;
}

void SessionBase::appendToRecvBuf(const char* data, std::size_t count) {
  std::memcpy(recvBuf + recvLen, data, count);
  recvLen += static_cast<unsigned>(count);
}

void SessionBase::failUndecodable() {
  recvLen = 0;
  setBufferState(BS_IDLE);
  onError(kUndecodable);
}

void SessionBase::onData(const char* data, int len) {
  CM_TRACE(5, "session recv %d bytes", len);
  assertInIoThread();
  if (data == nullptr || len <= 0 || isRetired()) return;
  const unsigned closesBefore = closeCount_;
  const char* rest = data;
  std::size_t left = static_cast<std::size_t>(len);
  // Stops when the chunk is used up, or when a message handed over closed the session.
  while (closeCount_ == closesBefore && !isRetired()) {
    switch (bufferState) {
      case BS_IDLE: {
        if (left == 0) return;
        if (left < kHeaderSize) {
          std::memcpy(recvBuf, rest, left);
          recvLen = static_cast<unsigned>(left);
          setBufferState(BS_PART_HEADER);
          return;
        }
        const std::uint64_t length = messageLength(rest);
        if (length <= left) {
          // Whole in this chunk: handed over in place.
          onMessage(rest, static_cast<int>(length));
          rest += length;
          left -= static_cast<std::size_t>(length);
          break;
        }
        if (length > kRecvBufSize) {
          failUndecodable();
          return;
        }
        std::memcpy(recvBuf, rest, left);
        recvLen = static_cast<unsigned>(left);
        setBufferState(BS_PART_BODY);
        return;
      }
      case BS_PART_HEADER: {
        if (recvLen >= kHeaderSize) {
          // Cannot happen; the header is then complete and its body is what follows.
          CM_TRACE(2, "invalid len %d,%d in state BS_PART_HEADER", static_cast<int>(kHeaderSize),
                   static_cast<int>(recvLen));
          setBufferState(BS_PART_BODY);
          break;
        }
        if (left == 0) return;
        if (recvLen + left < kHeaderSize) {
          appendToRecvBuf(rest, left);
          return;
        }
        const std::size_t needed = kHeaderSize - recvLen;
        appendToRecvBuf(rest, needed);
        rest += needed;
        left -= needed;
        // On to the body even with nothing left: a message without body is complete now.
        setBufferState(BS_PART_BODY);
        break;
      }
      case BS_PART_BODY: {
        const std::uint64_t length = messageLength(recvBuf);
        if (length > kRecvBufSize) {
          failUndecodable();
          return;
        }
        const std::size_t missing = static_cast<std::size_t>(length) - recvLen;
        if (left < missing) {
          appendToRecvBuf(rest, left);
          return;
        }
        appendToRecvBuf(rest, missing);
        rest += missing;
        left -= missing;
        onMessage(recvBuf, static_cast<int>(length));
        setBufferState(BS_IDLE);
        recvLen = 0;
        break;
      }
      default:
        // Not a state this code sets; start over rather than guess.
        recvLen = 0;
        setBufferState(BS_IDLE);
        break;
    }
  }
}

int SessionBase::send(const char* buf, std::size_t len) {
  // The send buffer and queue are unlocked: another thread would corrupt them.
  assertInIoThread();
  if (connection == nullptr) {
    CM_TRACE(2, "session send, no connection!");
    return kNullOrMissing;
  }
  if (buf == nullptr && len != 0) return kNullOrMissing;
  if (len == 0) return kOk;
  // Behind queued messages a message must queue too, or it would overtake them.
  if (sendQueue.is_empty() && sendBuf.space() >= len) {
    if (sendBuf.copy(buf, len) == -1) return kFailed;
  } else {
    auto* message = new ACE_Message_Block(len);
    message->copy(buf, len);
    // Refused once kSendQueueMark bytes wait; a larger message is taken while fewer do.
    if (sendQueue.enqueue_tail(message, noWait()) == -1) {
      message->release();
      return kFailed;
    }
  }
  onWritable(0);
  return kOk;
}

void SessionBase::onWritable(int) {
  assertInIoThread();
  if (connection == nullptr) return;
  if (doSend() < 0) onError(kConnectionClosed);
}

int SessionBase::doSend() {
  const std::size_t pending = sendBuf.length();
  CM_TRACE(5, "session, doSend buf:%d.\n", static_cast<int>(pending));
  if (pending == 0) return sendQueuedMsg();
  const long written = platform::streamSend(socketOf(connection->get_handle()), sendBuf.rd_ptr(), pending);
  if (written == 0) {
    CM_TRACE(5, "session, doSend buf len:%d n:%d.\n", static_cast<int>(pending), 0);
    return kFailed;
  }
  if (written < 0) {
    const int error = platform::lastSocketError();
    if (platform::classifySocketError(error) == platform::SocketError::WouldBlock) return scheduleWriteReport();
    CM_TRACE(5, "session, doSend buf len:%d n:%d errno:%d.\n", static_cast<int>(pending), -1, error);
    return kFailed;
  }
  if (static_cast<std::size_t>(written) < pending) {
    sendBuf.rd_ptr(static_cast<std::size_t>(written));
    sendBuf.crunch();
    return scheduleWriteReport();
  }
  sendBuf.reset();
  return sendQueuedMsg();
}

int SessionBase::sendQueuedMsg() {
  CM_TRACE(5, "session, sendQueuedMsg.");
  // Writes queued messages, in order, for as long as the socket takes them whole: one
  // message per writable report would let a busy sender keep the queue at its mark and send
  // one message per reactor round.
  for (;;) {
    if (sendQueue.is_empty()) return cancelWriteReport();
    ACE_Message_Block* head = nullptr;
    if (sendQueue.dequeue_head(head, noWait()) == -1) return kFailed;
    const long written = platform::streamSend(socketOf(connection->get_handle()), head->rd_ptr(), head->length());
    if (written == 0) {
      head->release();
      return kFailed;
    }
    if (written < 0) {
      if (platform::classifySocketError(platform::lastSocketError()) == platform::SocketError::WouldBlock) {
        if (putBackHead(head) == -1) {
          head->release();
          return kFailed;
        }
        return scheduleWriteReport();
      }
      head->release();
      return kFailed;
    }
    if (static_cast<std::size_t>(written) < head->length()) {
      head->rd_ptr(static_cast<std::size_t>(written));
      if (putBackHead(head) == -1) {
        head->release();
        return kFailed;
      }
      return scheduleWriteReport();
    }
    head->release();
  }
}

int SessionBase::putBackHead(ACE_Message_Block* message) {
  // The messages behind the head may reach the mark by themselves (the last one taken may be
  // large); the head was accepted before them and must not be refused now.
  const std::size_t mark = sendQueue.high_water_mark();
  sendQueue.high_water_mark(std::numeric_limits<std::size_t>::max());
  const int result = sendQueue.enqueue_head(message, noWait());
  sendQueue.high_water_mark(mark);
  return result == -1 ? kFailed : kOk;
}

int SessionBase::scheduleWriteReport() { return connection->enableWriteReport(); }

int SessionBase::cancelWriteReport() { return connection->disableWriteReport(); }

void SessionBase::onError(int reason) {
  CM_TRACE(2, "session onError for reason %d.", reason);
  onClose(reason);
}

void SessionBase::onClose(int reason) {
  CM_TRACE(4, "session onClose for reason %d.", reason);
  assertInIoThread();
  ++closeCount_;
  const bool reporting = !isRetired();
  std::vector<boost::shared_ptr<Call>> ending;
  {
    std::lock_guard<std::mutex> guard(callsLock);
    ending.reserve(calls.size());
    for (const auto& entry : calls) ending.push_back(entry.second);
  }
  // Without the lock: the owner may destroy the call from inside onCallEnd.
  if (callUser != nullptr && reporting)
    for (const auto& call : ending) callUser->onCallEnd(call, &reason);
  teardown(Disposal::Deferred);
  if (reporting) onSessionClose(reason);
}

int SessionBase::handle_timeout(const ACE_Time_Value&, const void* act) {
  if (act != nullptr && *static_cast<const long*>(act) == m_tidIdle1) {
    CM_TRACE(4, "session idle timeout %d m_tidIdle1.", static_cast<int>(sessionId));
    m_tidIdle1 = -1;
  }
  return 0;
}

}  // namespace cm
