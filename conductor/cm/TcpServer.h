#pragma once
// The handler of one TCP connection to the box, opened without blocking by an ACE connector
// on the io thread's reactor, and the event that reports how the attempt ended.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include "IEvent.h"

namespace cm {

class INewConnectionHandler;
class ITcpConnectionUser;
class IOThread;
class TcpConnection;

// Runs the handler's onNewConnection on the io thread.
// While it waits in the queue its connection may be deleted or its handler leave; the
// connection then detaches it, and the event runs as a no-op.
class NewConnectionEvent : public IEvent {
 public:
  NewConnectionEvent(INewConnectionHandler* handler, TcpConnection* connection)
      : handler(handler), connection(connection) {}
  int run() override;

 private:
  friend class TcpConnection;
  INewConnectionHandler* handler;
  TcpConnection* connection;
};

// Everything runs on the io thread, construction and deletion included. Create it with new;
// it never deletes itself from a callback: its owner calls destroyLater (or deletes it when
// no reactor callback can be on the stack).
class TcpConnection : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
 public:
  using Base = ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH>;
  // Keep-alive notices a box that vanished without a word while the session is quiet (as it
  // is while the stream runs): the first probe after 30 s without traffic, then one every
  // 5 s, and the connection fails after 10 unanswered probes, the count Windows fixes, so a
  // vanished box is noticed after 80 s on either system. A request the box never
  // acknowledges fails the connection after as long (platform::setKeepAlive).
  static constexpr int kKeepAliveIdleSeconds = 30;
  static constexpr int kKeepAliveIntervalSeconds = 5;
  static constexpr int kKeepAliveProbes = 10;
  struct KeepAliveTimes {
    int idleSeconds;
    int intervalSeconds;
    int probes;
  };
  static constexpr KeepAliveTimes kKeepAlive{kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes};
  // For tests only (not part of any exported interface): the keep-alive of the connections
  // opened from now on, so that a vanished box is noticed in seconds; kKeepAlive restores the
  // product's values. Any thread.
  static void setKeepAliveForTests(const KeepAliveTimes& times);

  // handler may be null; ioThread supplies the reactor, the receive buffer and postEvent.
  TcpConnection(INewConnectionHandler* handler, IOThread* ioThread);
  // ACE_Connector's own factory needs it; we always hand the connector a made connection.
  TcpConnection() : TcpConnection(nullptr, nullptr) {}
  ~TcpConnection() override;

  // ACE's service-handler allocation, kept out of line: inlined into a caller that both creates
  // and deletes a connection, GCC takes ACE's own new/delete pairing for a mismatch.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory);
  static void operator delete(void* memory, const std::nothrow_t&) noexcept;

  // Called by the connector once the TCP connection is up: 0 when ready, -1 otherwise.
  int open(void* connector) override;
  // ACE's close with flags, as the connector uses it: ends in handle_close.
  int close(u_long flags) override;
  int handle_input(ACE_HANDLE fd) override;
  int handle_output(ACE_HANDLE fd) override;
  int handle_exception(ACE_HANDLE fd) override;
  int handle_close(ACE_HANDLE fd, ACE_Reactor_Mask mask) override;

  // Leaves the reactor without callbacks and closes the socket.
  void close();
  // Deletes the connection from a later io-thread event, once no reactor callback of it can
  // still be on the stack. Call close first; the pointer is dead for the caller afterwards.
  void destroyLater();
  // -2 without reactor; otherwise 0, whatever the reactor answered.
  int enableWriteReport();
  int disableWriteReport();

  bool isConnected() const { return connected_; }
  void setUser(ITcpConnectionUser* user) { connectionUser_ = user; }
  // Null: the attempt's outcome reaches nobody (its handler is going away).
  void setNewConnectionHandler(INewConnectionHandler* handler);
  // The peer as a.b.c.d:port; empty until open.
  const std::string& remoteText() const { return remoteText_; }

  // Connections that exist right now, in the whole process.
  static int liveCount() { return liveCount_.load(); }

 private:
  friend class NewConnectionEvent;
  void assertInIoThread() const;
  void endConnection();
  void reportOutcome();

  ITcpConnectionUser* connectionUser_ = nullptr;
  INewConnectionHandler* newConnectionHandler_;
  IOThread* ioThread_;
  std::string remoteText_;
  ACE_INET_Addr remoteAddress_;
  bool connected_ = false;
  // The attempt's one NewConnectionEvent has been posted.
  bool outcomeReported_ = false;
  // The attempt's event while it waits in the io thread's queue.
  NewConnectionEvent* pendingOutcome_ = nullptr;

  static std::atomic<int> liveCount_;
  static std::atomic<int> keepAliveIdleSeconds_;
  static std::atomic<int> keepAliveIntervalSeconds_;
  static std::atomic<int> keepAliveProbes_;
};

}  // namespace cm
