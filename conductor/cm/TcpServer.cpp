#include "TcpServer.h"

#include <ace/Reactor.h>

#include <cstdint>

#include "AceHandles.h"
#include "INewConnectionHandler.h"
#include "ITcpConnectionUser.h"
#include "ReactorThread.h"
#include "ResultCodes.h"
#include "Trace.h"
#include "platform/Net.h"

namespace cm {

namespace {

// The traces print a connection's address as 32-bit hex.
unsigned addressText(const void* object) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object));
}

class DestroyConnectionEvent : public IEvent {
 public:
  explicit DestroyConnectionEvent(TcpConnection* connection) : connection_(connection) {}
  int run() override {
    delete connection_;
    return 0;
  }

 private:
  TcpConnection* connection_;
};

// Posts to the io thread; an event it refuses is freed here, since nobody else holds it.
bool post(IOThread* ioThread, IEvent* event) {
  if (ioThread != nullptr && ioThread->postEvent(event) == kOk) return true;
  delete event;
  return false;
}

}  // namespace

std::atomic<int> TcpConnection::liveCount_{0};
std::atomic<int> TcpConnection::keepAliveIdleSeconds_{kKeepAliveIdleSeconds};
std::atomic<int> TcpConnection::keepAliveIntervalSeconds_{kKeepAliveIntervalSeconds};
std::atomic<int> TcpConnection::keepAliveProbes_{kKeepAliveProbes};

void TcpConnection::setKeepAliveForTests(const KeepAliveTimes& times) {
  keepAliveIdleSeconds_ = times.idleSeconds;
  keepAliveIntervalSeconds_ = times.intervalSeconds;
  keepAliveProbes_ = times.probes;
}

int NewConnectionEvent::run() {
  if (connection != nullptr) connection->pendingOutcome_ = nullptr;
  if (handler != nullptr && connection != nullptr) handler->onNewConnection(connection);
  return 0;
}

TcpConnection::TcpConnection(INewConnectionHandler* handler, IOThread* ioThread)
    : Base(nullptr, nullptr, ioThread != nullptr ? ioThread->reactor() : nullptr),
      newConnectionHandler_(handler),
      ioThread_(ioThread) {
  liveCount_.fetch_add(1);
}

TcpConnection::~TcpConnection() {
  CM_TRACE(5, "~TcpConnection");
  if (pendingOutcome_ != nullptr) pendingOutcome_->connection = nullptr;
  close();
  liveCount_.fetch_sub(1);
}

void* TcpConnection::operator new(std::size_t size) { return Base::operator new(size); }

void* TcpConnection::operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return Base::operator new(size, tag);
}

void TcpConnection::operator delete(void* memory) { Base::operator delete(memory); }

void TcpConnection::operator delete(void* memory, const std::nothrow_t& tag) noexcept {
  Base::operator delete(memory, tag);
}

void TcpConnection::assertInIoThread() const {
  if (ioThread_ != nullptr) ioThread_->assertInIoThread();
}

int TcpConnection::open(void*) {
  assertInIoThread();
  if (connected_) {
    CM_TRACE(2, "the connection obj already open!");
    return -1;
  }
  connected_ = true;
  peer().get_remote_addr(remoteAddress_);
  char text[256] = {};
  remoteAddress_.addr_to_string(text, sizeof text, 1);
  remoteText_ = text;
  const ACE_HANDLE fd = peer().get_handle();
  CM_TRACE(5, "New connection from %s fd:%d", remoteText_.c_str(), handleNumber(fd));

  if (peer().enable(ACE_NONBLOCK) == -1) CM_TRACE(2, "can't set socket to NONBLOCK!");
  int on = 1;
  if (peer().set_option(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == -1)
    CM_TRACE(2, "can't set socket SO_KEEPALIVE!");
  int keepAliveError = platform::setKeepAlive(socketOf(fd), keepAliveIdleSeconds_.load(),
                                              keepAliveIntervalSeconds_.load(), keepAliveProbes_.load());
  if (keepAliveError != 0) {
    CM_TRACE(2, "WSAIoctl failed: %d/n", keepAliveError);
    return -1;
  }
  // Requests and answers are small and each waits for its peer: held back for an
  // acknowledgement, a request after an unanswered one (a hang-up, then a setup) would wait
  // for the box's delayed acknowledgement, some 40 ms.
  platform::setNoDelay(socketOf(fd));
  const ACE_Reactor_Mask events =
      ACE_Event_Handler::READ_MASK | ACE_Event_Handler::WRITE_MASK | ACE_Event_Handler::EXCEPT_MASK;
  if (reactor() == nullptr || reactor()->register_handler(this, events) != 0) {
    CM_TRACE(2, "new connection, register handle failed.");
    return -1;
  }
  CM_TRACE(5, "new connection from %s, obj=%x fd:%d", remoteText_.c_str(), addressText(this), handleNumber(fd));
  reportOutcome();
  return 0;
}

int TcpConnection::close(u_long flags) { return Base::close(flags); }

int TcpConnection::handle_input(ACE_HANDLE fd) {
  assertInIoThread();
  char* buffer = ioThread_ != nullptr ? ioThread_->recvBuffer() : nullptr;
  if (buffer == nullptr) return -1;
  ssize_t received = peer().recv(buffer, IOThread::kRecvBufferSize);
  const int count = static_cast<int>(received);
  CM_TRACE(6, "connection fd:%d recv %d byte", handleNumber(fd), count);
  if (received > 0) {
    // Without a user yet (the attempt's event has not run) the bytes are dropped.
    if (connectionUser_ != nullptr) connectionUser_->onData(buffer, count);
    return 0;
  }
  if (received == 0)
    CM_TRACE(5, "Socket fd:%d [%s] closed by peer end .", handleNumber(fd), remoteText_.c_str());
  else
    CM_TRACE(2, "Socket fd:%d [%s] read error, will be closed.", handleNumber(fd), remoteText_.c_str());
  return -1;
}

int TcpConnection::handle_output(ACE_HANDLE) {
  assertInIoThread();
  if (connectionUser_ != nullptr) connectionUser_->onWritable(0);
  return 0;
}

int TcpConnection::handle_exception(ACE_HANDLE) {
  CM_TRACE(4, "Connection handle_exception, remote %s", remoteText_.c_str());
  endConnection();
  return 0;
}

int TcpConnection::handle_close(ACE_HANDLE fd, ACE_Reactor_Mask) {
  CM_TRACE(4, "Connection closed, remote %s fd=%d", remoteText_.c_str(), handleNumber(fd));
  endConnection();
  return 0;
}

void TcpConnection::endConnection() {
  assertInIoThread();
  const bool wasConnected = connected_;
  connected_ = false;
  if (wasConnected && connectionUser_ != nullptr) {
    connectionUser_->onClose(kConnectionClosed);
    return;
  }
  // The attempt never reached a user: either it failed before open, or open itself failed
  // after marking the connection connected. Both are a failed connect for the handler, told
  // once; an attempt whose success event is still queued is seen as failed when it runs.
  if (!outcomeReported_) reportOutcome();
}

void TcpConnection::reportOutcome() {
  outcomeReported_ = true;
  if (newConnectionHandler_ == nullptr) return;
  auto* outcome = new NewConnectionEvent(newConnectionHandler_, this);
  pendingOutcome_ = outcome;
  if (!post(ioThread_, outcome)) pendingOutcome_ = nullptr;
}

void TcpConnection::setNewConnectionHandler(INewConnectionHandler* handler) {
  newConnectionHandler_ = handler;
  if (pendingOutcome_ != nullptr) pendingOutcome_->handler = handler;
}

void TcpConnection::close() {
  CM_TRACE(4, "close connection %x", addressText(this));
  if (reactor() != nullptr)
    reactor()->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
  connected_ = false;
  peer().close();
}

void TcpConnection::destroyLater() {
  // Without an io thread to run the event no reactor callback can be under way: delete now.
  if (!post(ioThread_, new DestroyConnectionEvent(this))) delete this;
}

int TcpConnection::enableWriteReport() {
  if (reactor() == nullptr) return kNullOrMissing;
  reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK);
  return kOk;
}

int TcpConnection::disableWriteReport() {
  if (reactor() == nullptr) return kNullOrMissing;
  reactor()->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
  return kOk;
}

}  // namespace cm
