// The TCP connection over real loopback sockets: every way a connect attempt ends gives one
// event, the socket's setup, reads into the shared buffer, the end of a connection, and that
// connections are not leaked.
#include <gtest/gtest.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Connector.h>
#include <ace/OS_NS_unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <thread>
#include <vector>

#include "AceHandles.h"
#include "ITcpConnectionUser.h"
#include "IoThreadTesting.h"
#include "TcpServer.h"
#include "TcpTesting.h"
#include "TraceCapture.h"

namespace {

using iothread_testing::runOnIoThread;
using iothread_testing::startedIoThread;
using tcp_testing::ConnectAttempt;
using tcp_testing::Listener;
using testing_support::TraceCapture;

std::string hex(const void* object) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object)));
  return text;
}

// Records what a connection reports; on its end it closes and disposes of the connection,
// as the session does.
class RecordingUser : public cm::ITcpConnectionUser {
 public:
  explicit RecordingUser(cm::TcpConnection* connection) : connection_(connection) {}
  void onData(const char* data, int len) override {
    pieces.push_back(len);
    bytes.append(data, len);
  }
  void onWritable(int) override { writable.fetch_add(1); }
  void onClose(int reason) override {
    closes.push_back(reason);
    connection_->close();
    connection_->destroyLater();
  }
  void onError(int reason) override { errors.push_back(reason); }

  std::vector<int> pieces, closes, errors;  // io thread
  std::string bytes;
  std::atomic<int> writable{0};

 private:
  cm::TcpConnection* connection_;
};

// A user attached in the handler, with the writable report switched off again.
struct ConnectedPair {
  explicit ConnectedPair(cm::IOThread& io, std::function<void(cm::TcpConnection*)> extra = {})
      : attempt(io, [this, extra](cm::TcpConnection* connection) {
          if (!connection->isConnected()) return;
          user = std::make_unique<RecordingUser>(connection);
          connection->setUser(user.get());
          connection->disableWriteReport();
          if (extra) extra(connection);
        }) {
    attempt.start(listener.address());
    EXPECT_TRUE(listener.accept(peer));
    EXPECT_TRUE(attempt.waitOutcome());
    EXPECT_TRUE(attempt.connected);
  }
  Listener listener;
  ConnectAttempt attempt;
  std::unique_ptr<RecordingUser> user;
  ACE_SOCK_Stream peer;
};

class TcpConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever is still open goes on the io thread, before the io thread does.
    runOnIoThread(*io, [this] {
      for (cm::TcpConnection* connection : leftovers) delete connection;
    });
    runOnIoThread(*io, [] {});
    EXPECT_EQ(cm::TcpConnection::liveCount(), 0);
  }
  // Outlives the io thread, which may trace until it is gone.
  TraceCapture capture;
  std::unique_ptr<cm::IOThread> io = startedIoThread();
  std::vector<cm::TcpConnection*> leftovers;  // io thread
};

TEST_F(TcpConnectionTest, RefusedConnectGivesOneFailedEvent) {
  ConnectAttempt attempt(*io);
  tcp_testing::ClosedPort closed;
  EXPECT_EQ(attempt.start(closed.address()), -1);
  ASSERT_TRUE(attempt.waitOutcome());
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(attempt.events.load(), 1);
  EXPECT_FALSE(attempt.connected);
  auto closeLines = capture.matching("(cm::TcpConnection::handle_close) Connection closed, remote ", 4);
  ASSERT_EQ(closeLines.size(), 1u);
  EXPECT_NE(closeLines[0].text.find("Connection closed, remote  fd=-1"), std::string::npos) << closeLines[0].text;
  EXPECT_NE(closeLines[0].text.rfind("cm/TcpServer:", 0), std::string::npos) << closeLines[0].text;
}

TEST_F(TcpConnectionTest, UnansweredConnectFailsAfterThreeSeconds) {
  // A listener whose backlog is full drops further SYNs.
  Listener silent(0);
  std::vector<std::unique_ptr<ACE_SOCK_Stream>> fillers;
  for (int i = 0; i < 8; ++i) {
    auto filler = std::make_unique<ACE_SOCK_Stream>();
    ACE_SOCK_Connector connector;
    ACE_Time_Value wait(0, 200000);
    bool made = connector.connect(*filler, silent.address(), &wait) == 0;
    fillers.push_back(std::move(filler));
    if (!made) break;
  }
  ConnectAttempt attempt(*io);
  EXPECT_EQ(attempt.start(silent.address()), -1);
  EXPECT_FALSE(attempt.waitOutcome(std::chrono::milliseconds(2500)));
  ASSERT_TRUE(attempt.waitOutcome(std::chrono::seconds(5)));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(attempt.events.load(), 1);
  EXPECT_FALSE(attempt.connected);
  EXPECT_TRUE(capture.contains("Connection closed, remote  fd=-1", 4));
  for (auto& filler : fillers) filler->close();
}

TEST_F(TcpConnectionTest, SuccessfulConnectTracesOpenAndGivesOneConnectedEvent) {
  int keepAlive = 0, idle = 0, interval = 0, probes = 0, unacknowledgedLimit = 0;
  bool nonBlocking = false;
  ConnectedPair pair(*io, [&](cm::TcpConnection* connection) {
    int size = sizeof(int);
    connection->peer().get_option(SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size);
#ifdef _WIN32
    // Windows sets both times at once (SIO_KEEPALIVE_VALS) and cannot read them back.
    // The probe count is the system's own, 10.
    idle = 30;
    interval = 5;
    probes = 10;
    unacknowledgedLimit = 80000;
#else
    connection->peer().get_option(IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    connection->peer().get_option(IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    connection->peer().get_option(IPPROTO_TCP, TCP_KEEPCNT, &probes, &size);
    connection->peer().get_option(IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedLimit, &size);
#endif
    nonBlocking = (ACE::get_flags(connection->get_handle()) & ACE_NONBLOCK) != 0;
  });
  cm::TcpConnection* connection = pair.attempt.connection;
  const std::string remote = "127.0.0.1:" + std::to_string(pair.listener.port());
  std::string fd;
  ASSERT_TRUE(runOnIoThread(*io, [&] { fd = std::to_string(cm::handleNumber(connection->get_handle())); }));
  EXPECT_EQ(connection->remoteText(), remote);
  EXPECT_TRUE(capture.contains("(cm::TcpConnection::open) New connection from " + remote + " fd:" + fd, 5));
  EXPECT_TRUE(capture.contains("(cm::TcpConnection::open) new connection from " + remote + ", obj=" +
                                   hex(connection) + " fd:" + fd,
                               5));
  EXPECT_EQ(keepAlive, 1);
  EXPECT_EQ(idle, 30);
  EXPECT_EQ(interval, 5);
  EXPECT_EQ(probes, 10);  // not the machine's default (9 on Linux)
  // Unacknowledged data gives up as late as the probes do: 30 s + 10 x 5 s, in milliseconds.
  EXPECT_EQ(unacknowledgedLimit, 80000);
#ifndef _WIN32
  // Windows keeps no readable non-blocking flag on a socket.
  EXPECT_TRUE(nonBlocking);
#endif

  // Opening again changes nothing and reports nothing.
  int again = 0;
  ASSERT_TRUE(runOnIoThread(*io, [&] { again = connection->open(nullptr); }));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(again, -1);
  EXPECT_TRUE(capture.contains("(cm::TcpConnection::open) the connection obj already open!", 2));
  EXPECT_EQ(pair.attempt.events.load(), 1);
  EXPECT_TRUE(connection->isConnected());
  leftovers.push_back(connection);
}

TEST_F(TcpConnectionTest, PeerCloseGivesExactlyOneOnClose) {
  ConnectedPair pair(*io);
  pair.peer.close();
  ASSERT_TRUE(capture.waitFor("closed by peer end ."));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(pair.user->closes, std::vector<int>{-6});
  EXPECT_TRUE(capture.contains("(cm::TcpConnection::handle_input) Socket fd:", 5));
  EXPECT_EQ(pair.attempt.events.load(), 1);
  EXPECT_EQ(cm::TcpConnection::liveCount(), 0);
}

TEST_F(TcpConnectionTest, ThreeMebibytesAtOnceArriveInPiecesOfAtMostTwo) {
  constexpr size_t kTotal = 3 * 1024 * 1024;
  ConnectedPair pair(*io, [](cm::TcpConnection* connection) {
    // Room for everything in the socket, so that one read could take it all.
    int size = 8 * 1024 * 1024;
#ifdef SO_RCVBUFFORCE
    connection->peer().set_option(SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
#else
    connection->peer().set_option(SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
#endif
  });
  std::string payload(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
  {
    // The io thread waits until everything has arrived.
    iothread_testing::Gate held(*io);
    ASSERT_EQ(pair.peer.send_n(payload.data(), payload.size()), static_cast<ssize_t>(kTotal));
    ACE_OS::sleep(ACE_Time_Value(0, 200000));
  }
  size_t received = 0;
  for (int i = 0; i < 500 && received < kTotal; ++i) {
    ASSERT_TRUE(runOnIoThread(*io, [&] { received = pair.user->bytes.size(); }));
    ACE_OS::sleep(ACE_Time_Value(0, 10000));
  }
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  ASSERT_EQ(pair.user->bytes.size(), kTotal);
  EXPECT_TRUE(pair.user->bytes == payload);
  for (int piece : pair.user->pieces) EXPECT_LE(piece, 2097152);
  EXPECT_EQ(pair.user->pieces.front(), 2097152);
  leftovers.push_back(pair.attempt.connection);
}

TEST_F(TcpConnectionTest, BytesBeforeAUserIsSetAreDropped) {
  ConnectAttempt attempt(*io, [](cm::TcpConnection* connection) { connection->disableWriteReport(); });
  Listener listener;
  attempt.start(listener.address());
  ACE_SOCK_Stream peer;
  ASSERT_TRUE(listener.accept(peer));
  ASSERT_TRUE(attempt.waitOutcome());
  ASSERT_EQ(peer.send_n("early", 5), 5);
  ASSERT_TRUE(capture.waitFor(" recv 5 byte"));
  EXPECT_EQ(capture.matching(" recv 5 byte", 6).size(), 1u);
  RecordingUser user(attempt.connection);
  ASSERT_TRUE(runOnIoThread(*io, [&] { attempt.connection->setUser(&user); }));
  ASSERT_EQ(peer.send_n("late!!", 6), 6);
  ASSERT_TRUE(capture.waitFor(" recv 6 byte"));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(user.bytes, "late!!");
  leftovers.push_back(attempt.connection);
}

TEST_F(TcpConnectionTest, WriteReportFollowsEnableAndDisable) {
  ConnectedPair pair(*io);
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  const int whileOff = pair.user->writable.load();
  int enabled = -100, disabled = -100;
  ASSERT_TRUE(runOnIoThread(*io, [&] { enabled = pair.attempt.connection->enableWriteReport(); }));
  for (int i = 0; i < 500 && pair.user->writable.load() < whileOff + 3; ++i) ACE_OS::sleep(ACE_Time_Value(0, 2000));
  EXPECT_GE(pair.user->writable.load(), whileOff + 3);
  ASSERT_TRUE(runOnIoThread(*io, [&] { disabled = pair.attempt.connection->disableWriteReport(); }));
  const int afterOff = pair.user->writable.load();
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(pair.user->writable.load(), afterOff);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(disabled, 0);
  leftovers.push_back(pair.attempt.connection);
}

TEST(TcpConnectionWithoutReactor, WriteReportAnswersMissing) {
  cm::IOThread noImplementation(nullptr);
  for (cm::IOThread* thread : {&noImplementation, static_cast<cm::IOThread*>(nullptr)}) {
    auto* connection = new cm::TcpConnection(nullptr, thread);
    EXPECT_EQ(connection->enableWriteReport(), -2);
    EXPECT_EQ(connection->disableWriteReport(), -2);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->remoteText(), "");
    delete connection;
  }
}

// A handler that only counts what it is told.
struct CountingHandler : cm::INewConnectionHandler {
  void onNewConnection(cm::TcpConnection* connection) override {
    events.fetch_add(1);
    sawConnected = connection->isConnected();
  }
  std::atomic<int> events{0};
  std::atomic<bool> sawConnected{true};
};

// Occupies a handle in the reactor so that the connection cannot register it.
struct Squatter : ACE_Event_Handler {
  int handle_input(ACE_HANDLE) override { return 0; }
};

// open can fail after it has marked the connection connected; the attempt must still end in
// one failed event, since the connection has no user yet to be told.
TEST_F(TcpConnectionTest, OpenFailingAfterMarkingConnectedIsAFailedConnect) {
  Listener listener;
  struct Case {
    const char* name;
    const char* trace;
  } cases[] = {
#ifndef _WIN32
      // A socket that takes no keep-alive times needs a local stream pair, which Windows lacks.
      {"keep-alive refused", "(cm::TcpConnection::open) WSAIoctl failed: 95/n"},
#endif
      {"registration refused", "(cm::TcpConnection::open) new connection, register handle failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    CountingHandler handler;
    ACE_SOCK_Stream client, server;
    int unixPair[2] = {-1, -1};
    Squatter squatter;
    int opened = 0;
    ASSERT_TRUE(runOnIoThread(*io, [&] {
      auto* connection = new cm::TcpConnection(&handler, io.get());
      if (std::string(c.name) == "keep-alive refused") {
        // A stream socket that is not TCP takes SO_KEEPALIVE but no keep-alive times.
#ifndef _WIN32
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unixPair), 0);
        connection->peer().set_handle(unixPair[0]);
#endif
      } else {
        ACE_SOCK_Connector connector;
        ASSERT_EQ(connector.connect(client, listener.address()), 0);
        connection->peer().set_handle(client.get_handle());
        client.set_handle(ACE_INVALID_HANDLE);
        io->reactor()->register_handler(connection->get_handle(), &squatter, ACE_Event_Handler::READ_MASK);
      }
      opened = connection->open(nullptr);
      if (opened != 0) connection->close(0UL);  // what the connector does then
      if (std::string(c.name) != "keep-alive refused")
        io->reactor()->remove_handler(connection->get_handle(), ACE_Event_Handler::ALL_EVENTS_MASK |
                                                                     ACE_Event_Handler::DONT_CALL);
      connection->close();
      connection->destroyLater();
    }));
    ASSERT_TRUE(runOnIoThread(*io, [] {}));
    EXPECT_EQ(opened, -1);
    EXPECT_TRUE(capture.contains(c.trace, 2));
    EXPECT_EQ(handler.events.load(), 1);
    EXPECT_FALSE(handler.sawConnected);
#ifndef _WIN32
    if (unixPair[1] >= 0) ACE_OS::close(unixPair[1]);
#endif
    if (unixPair[1] < 0) {
      EXPECT_TRUE(listener.accept(server, 1));
    }
  }
}

TEST_F(TcpConnectionTest, ConnectionEndingBeforeItsEventRunsIsSeenAsFailed) {
  Listener listener;
  CountingHandler handler;
  ASSERT_TRUE(runOnIoThread(*io, [&] {
    auto* connection = new cm::TcpConnection(&handler, io.get());
    ACE_SOCK_Stream client;
    ACE_SOCK_Connector connector;
    ASSERT_EQ(connector.connect(client, listener.address()), 0);
    connection->peer().set_handle(client.get_handle());
    ASSERT_EQ(connection->open(nullptr), 0);
    // The peer goes before the queued event runs.
    connection->handle_close(connection->get_handle(), ACE_Event_Handler::READ_MASK);
    connection->close();
    connection->destroyLater();
  }));
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(handler.events.load(), 1);
  EXPECT_FALSE(handler.sawConnected);
}

// Every connection, made or refused, closed by us or by the peer, is deleted.
TEST_F(TcpConnectionTest, AThousandConnectCloseCyclesLeaveNoConnection) {
  Listener listener(128);
  tcp_testing::ClosedPort refused;
  // The peer's ends are closed only once the connect has been reported: a peer that closes
  // before that makes the outcome a race (Windows reports such a connect as failed).
  std::mutex peersLock;
  std::vector<std::unique_ptr<ACE_SOCK_Stream>> peers;
  auto closePeers = [&] {
    std::lock_guard<std::mutex> guard(peersLock);
    for (auto& peer : peers) peer->close();
    peers.clear();
  };
  std::atomic<bool> accepting{true};
  std::thread acceptorThread([&] {
    while (accepting) {
      auto peer = std::make_unique<ACE_SOCK_Stream>();
      if (!listener.accept(*peer, 1)) continue;
      std::lock_guard<std::mutex> guard(peersLock);
      peers.push_back(std::move(peer));
    }
  });
  // Ends the acceptor also when an assertion leaves the test early.
  struct StopAccepting {
    std::atomic<bool>& accepting;
    std::thread& thread;
    ~StopAccepting() {
      accepting = false;
      if (thread.joinable()) thread.join();
    }
  } stopAccepting{accepting, acceptorThread};

  for (int cycle = 0; cycle < 1000; ++cycle) {
    const bool refusedCycle = cycle % 4 == 3;
    std::unique_ptr<RecordingUser> user;
    ConnectAttempt attempt(*io, [&](cm::TcpConnection* connection) {
      if (!connection->isConnected()) return;
      user = std::make_unique<RecordingUser>(connection);
      connection->setUser(user.get());
      if (cycle % 2 == 0) {
        // We close first; otherwise the peer's close ends it.
        connection->close();
        connection->destroyLater();
      } else {
        connection->disableWriteReport();
      }
    });
    attempt.start(refusedCycle ? refused.address() : listener.address());
    ASSERT_TRUE(attempt.waitOutcome()) << cycle;
    ASSERT_EQ(attempt.connected.load(), !refusedCycle) << cycle;
    if (!refusedCycle && cycle % 2 == 1) {
      // The peer's close must have ended the connection before its user goes with this cycle.
      // A limit in time, not in rounds: a round costs microseconds here and milliseconds
      // under Wine on a busy machine.
      bool closed = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!closed && std::chrono::steady_clock::now() < deadline) {
        closePeers();  // the acceptor may take the peer a moment after the connect
        ASSERT_TRUE(runOnIoThread(*io, [&] { closed = !user->closes.empty(); }));
        if (!closed) ACE_OS::sleep(ACE_Time_Value(0, 200));
      }
      ASSERT_TRUE(closed) << cycle;
    }
    ASSERT_TRUE(runOnIoThread(*io, [] {}));
  }
  accepting = false;
  acceptorThread.join();
  closePeers();
  ASSERT_TRUE(runOnIoThread(*io, [] {}));
  EXPECT_EQ(cm::TcpConnection::liveCount(), 0);
}

}  // namespace
