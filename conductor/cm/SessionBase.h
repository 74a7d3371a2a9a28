#pragma once
// A message session over one TCP connection to the box: cuts the received bytes into whole
// Orvcast messages, sends messages through a non-blocking socket with a bounded backlog,
// keeps the session's calls and ends them all when the connection goes.
#include <ace/Event_Handler.h>
#include <ace/Message_Block.h>
#include <ace/Message_Queue.h>
#include <ace/Null_Condition.h>
#include <ace/Null_Mutex.h>
#include <ace/Synch_Traits.h>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Call.h"
#include "IEvent.h"
#include "ITcpConnectionUser.h"
#include "OrvcastPdu.h"

namespace cm {

class ICallUser;
class IOThread;
class TcpConnection;
// Everything but the call table runs on the io thread. The session is destroyed by posting
// it to the io thread as an event (its release deletes it).
class SessionBase : public ITcpConnectionUser, public ACE_Event_Handler, public IEvent {
 public:
  enum BufferState { BS_IDLE = 0, BS_PART_HEADER = 1, BS_PART_BODY = 2 };
  static constexpr std::size_t kRecvBufSize = 8192;
  static constexpr std::size_t kSendBufSize = 65536;
  // ACE's default marks: a send is refused once this many bytes wait in the queue.
  static constexpr std::size_t kSendQueueMark = 16384;

  // ITcpConnectionUser, from the connection (onError also from the session itself).
  void onData(const char* data, int len) override;
  void onWritable(int unused) override;
  void onClose(int reason) override;
  void onError(int reason) override;
  // On the io thread: cancels the idle timer, closes and deletes the connection.
  ~SessionBase() override;

  // The io thread only. Takes one whole message (header and body) and tries to write it at
  // once; the caller's buffer is free on return. 0 when taken, -1 when the backlog is full
  // (the message is dropped, the session stays open), -2 without connection or buffer.
  int send(const char* buf, std::size_t len);

  // The idle timer (armed by a subclass with &m_tidIdle1 as the timer argument).
  int handle_timeout(const ACE_Time_Value& time, const void* act) override;

  // IEvent: nothing to do; the default release deletes the session.
  int run() override { return 0; }

  // Any thread: the owner has given the session back. From now on it hands over no message
  // and tells its users nothing, though it stays until the io thread deletes it.
  void retire() { retired_.store(true, std::memory_order_release); }
  bool isRetired() const { return retired_.load(std::memory_order_acquire); }

 protected:
  SessionBase(ICallUser* callUser, IOThread* ioThread);

  // The io thread only: closes the connection without reporting it, for a subclass that
  // replaces it before it closed; its half message and its unsent bytes go with it.
  void discardConnection() { teardown(Disposal::Deferred); }

  // How a closed connection is deleted: at once (no callback of it can be on the stack), or
  // from a later io-thread event.
  enum class Disposal { Now, Deferred };
  // The io thread only: the session's one teardown. Cancels the idle timer, closes and
  // disposes of the connection, forgets its half message and its unsent bytes, and drops the
  // calls. Does nothing the second time.
  void teardown(Disposal disposal);

  // One whole message, header included; msg is valid only during the call.
  virtual void onMessage(const char* msg, int len) = 0;
  // Called last when the session closes.
  virtual void onSessionClose(int reason) = 0;

  int bufferState;
  ICallUser* callUser;
  // Set by the subclass when it starts a connection, null after a close. Deleted by teardown,
  // at once or from a later io-thread event.
  std::unique_ptr<TcpConnection> connection;
  // Guarded by callsLock: the subclass creates and removes calls from other threads.
  std::map<CallBase, boost::shared_ptr<Call>> calls;
  std::mutex callsLock;
  long m_tidIdle1;
  char recvBuf[kRecvBufSize];
  unsigned recvLen;
  std::uint32_t sessionId;
  bool loggedIn;
  // Accepted bytes not yet written, between its read and write positions.
  ACE_Message_Block sendBuf;
  // Whole messages waiting behind sendBuf, one block each.
  ACE_Message_Queue<ACE_NULL_SYNCH> sendQueue;
  IOThread* ioThread;

 private:
  void assertInIoThread() const;
  void setBufferState(int state);
  // Appends to recvBuf what fits; the callers have checked the room.
  void appendToRecvBuf(const char* data, std::size_t count);
  // A message the session cannot take apart ends the session.
  void failUndecodable();
  int doSend();
  int sendQueuedMsg();
  // Back to the head of the queue, whatever the queue's mark says: it was counted before.
  int putBackHead(ACE_Message_Block* message);
  int scheduleWriteReport();
  int cancelWriteReport();

  // Counts closes, so that a chunk being cut up stops when its session closes meanwhile.
  unsigned closeCount_ = 0;
  std::atomic<bool> retired_{false};
};

}  // namespace cm
