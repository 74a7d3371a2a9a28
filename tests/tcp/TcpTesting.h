#pragma once
// Loopback peers and the connector flow of the client session, for tests of the connection
// and of the sessions above it.
#include <gtest/gtest.h>

#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Synch_Options.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "INewConnectionHandler.h"
#include "IoThreadTesting.h"
#include "ReactorThread.h"
#include "TcpServer.h"

namespace tcp_testing {

inline ACE_INET_Addr loopback(unsigned short port) { return ACE_INET_Addr(port, "127.0.0.1"); }

// A listening socket on 127.0.0.1 with a port of the system's choice.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    EXPECT_EQ(acceptor_.open(loopback(0), 1, PF_INET, backlog), 0);
    ACE_INET_Addr local;
    acceptor_.get_local_addr(local);
    port_ = local.get_port_number();
  }
  unsigned short port() const { return port_; }
  ACE_INET_Addr address() const { return loopback(port_); }
  // SO_RCVBUF of the connections accepted from here on, fixed (no autotuning): set before the
  // peer connects, since the window offered in the handshake comes from the listening socket.
  bool setReceiveBuffer(int bytes) {
    return acceptor_.set_option(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
  }
  // Blocks for the next connection; false after the timeout.
  bool accept(ACE_SOCK_Stream& peer, int seconds = 5) {
    ACE_Time_Value timeout(seconds);
    return acceptor_.accept(peer, nullptr, &timeout) == 0;
  }

 private:
  ACE_SOCK_Acceptor acceptor_;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 where nobody listens: bound but not listening, so connects are refused
// and no connecting socket can be given this port as its own (which would connect to itself).
class ClosedPort {
 public:
  ClosedPort() {
    socket_.open(SOCK_STREAM, PF_INET, 0, 1);
    ACE_INET_Addr any = loopback(0);
    EXPECT_EQ(ACE_OS::bind(socket_.get_handle(), static_cast<sockaddr*>(any.get_addr()), any.get_size()), 0);
    ACE_INET_Addr bound;
    socket_.get_local_addr(bound);
    port_ = bound.get_port_number();
  }
  ~ClosedPort() { socket_.close(); }
  ACE_INET_Addr address() const { return loopback(port_); }

 private:
  ACE_SOCK_Stream socket_;
  unsigned short port_ = 0;
};

// One connect attempt as the client session makes it: an ACE_Connector on the io thread's
// reactor, non-blocking, through the reactor with a 3-second limit. The outcome is counted
// and handed to `onOutcome` on the io thread; a failed connection is then disposed of.
class ConnectAttempt : public cm::INewConnectionHandler {
 public:
  using Connector = ACE_Connector<cm::TcpConnection, ACE_SOCK_Connector>;

  ConnectAttempt(cm::IOThread& io, std::function<void(cm::TcpConnection*)> onOutcome = {})
      : io_(io), onOutcome_(std::move(onOutcome)), outcome_(outcomeSet_.get_future().share()) {}

  // Any thread: starts the attempt on the io thread and returns the connector's result.
  int start(const ACE_INET_Addr& remote) {
    int result = -100;
    EXPECT_TRUE(iothread_testing::runOnIoThread(io_, [&] {
      connection = new cm::TcpConnection(this, &io_);
      connector_ = new Connector(io_.reactor(), ACE_NONBLOCK);
      ACE_Synch_Options options(ACE_Synch_Options::USE_REACTOR, ACE_Time_Value(3));
      cm::TcpConnection* handler = connection;
      // Any IPv4 interface and port: a default ACE_INET_Addr is an IPv6 address here.
      ACE_INET_Addr anyLocal(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
      result = connector_->connect(handler, remote, options, anyLocal, 1, O_RDWR, 0);
    }));
    return result;
  }

  void onNewConnection(cm::TcpConnection* attempt) override {
    events.fetch_add(1);
    if (connector_ != nullptr) {
      connector_->close();
      delete connector_;
      connector_ = nullptr;
    }
    const bool made = attempt->isConnected();
    connected = made;
    // A made connection belongs to the test from here on.
    if (onOutcome_) onOutcome_(attempt);
    if (!made) {
      attempt->destroyLater();
      connection = nullptr;
    }
    if (events.load() == 1) outcomeSet_.set_value();
  }

  bool waitOutcome(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return outcome_.wait_for(timeout) == std::future_status::ready;
  }

  std::atomic<int> events{0};
  std::atomic<bool> connected{false};
  cm::TcpConnection* connection = nullptr;  // io thread

 private:
  cm::IOThread& io_;
  std::function<void(cm::TcpConnection*)> onOutcome_;
  Connector* connector_ = nullptr;
  std::promise<void> outcomeSet_;
  std::shared_future<void> outcome_;
};

}  // namespace tcp_testing
