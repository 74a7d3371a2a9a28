// The session over a real loopback connection: sending with a peer that stops reading (order,
// the queue's mark, the writable report), what the peer sends, the peer going away, write
// failures, and the idle timer on the io thread.
#include <gtest/gtest.h>

#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "AceHandles.h"
#include "IoThreadTesting.h"
#include "SessionTesting.h"
#include "TcpTesting.h"
#include "TraceCapture.h"
#include "platform/StreamSocket.h"

namespace {

using iothread_testing::Gate;
using iothread_testing::runOnIoThread;
using iothread_testing::startedIoThread;
using session_testing::frame;
using session_testing::RecordingCallUser;
using session_testing::StubCall;
using session_testing::TestSession;
using testing_support::TraceCapture;

// A message of `size` bytes whose body starts with its sequence number.
std::string numbered(std::uint32_t seq, std::size_t size) {
  std::string body(size - 28, static_cast<char>('A' + seq % 26));
  body[0] = static_cast<char>(seq >> 24);
  body[1] = static_cast<char>(seq >> 16);
  body[2] = static_cast<char>(seq >> 8);
  body[3] = static_cast<char>(seq);
  return frame(0x15009, body);
}

std::uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The socket buffers of both ends, fixed and small: all the kernel then takes of a peer that
// does not read (some 13 KB) is far less than the session's send buffer, so once a send has
// found the socket full, the queue behind that buffer cannot drain, however late the kernel
// frees space. Left to the kernel, the sender's buffer grows by megabytes as acknowledgements
// come in, and a socket found full could take the whole queue a moment later; under Wine each
// send of those megabytes also costs a round trip to its server.
constexpr int kSocketBufferBytes = 4096;

class SessionOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    session = new TestSession(&owner, io.get());
    owner.session = session;
    ASSERT_TRUE(listener.setReceiveBuffer(kSocketBufferBytes));
    attempt.start(listener.address());
    ASSERT_TRUE(listener.accept(peer));
    ASSERT_TRUE(attempt.waitOutcome());
    ASSERT_TRUE(attempt.connected);
    // The accepted end has the listener's receive buffer; the sending end gets its own before
    // anything is sent.
    int buffer = kSocketBufferBytes;
    ASSERT_TRUE(onIo([&] { session->connection->peer().set_option(SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer); }));
  }
  void TearDown() override {
    // As the session manager does it: the session is posted and deleted on the io thread.
    ASSERT_EQ(io->postEvent(session), 0);
    ASSERT_TRUE(onIo([] {}));
    ASSERT_TRUE(onIo([] {}));
    EXPECT_EQ(cm::TcpConnection::liveCount(), 0);
  }
  bool onIo(std::function<void()> body) { return runOnIoThread(*io, std::move(body)); }
  bool writeReportScheduled() {
    ACE_Reactor_Mask mask = 0;
    onIo([&] { mask = io->reactor()->mask_ops(session->connection.get(), 0, ACE_Reactor::GET_MASK); });
    return (mask & ACE_Event_Handler::WRITE_MASK) != 0;
  }
  // Waits until the io thread has seen the session close.
  bool waitForSessionClose() {
    for (int i = 0; i < 1000; ++i) {
      bool closed = false;
      onIo([&] { closed = !session->sessionCloses.empty(); });
      if (closed) return true;
      ACE_OS::sleep(ACE_Time_Value(0, 5000));
    }
    return false;
  }

  // Outlives the io thread, which may trace until it is gone.
  TraceCapture capture;
  std::unique_ptr<cm::IOThread> io = startedIoThread();
  tcp_testing::Listener listener;
  RecordingCallUser owner;
  TestSession* session = nullptr;
  tcp_testing::ConnectAttempt attempt{*io, [this](cm::TcpConnection* made) {
                                        if (!made->isConnected()) return;
                                        int bytes = kSocketBufferBytes;
                                        EXPECT_EQ(made->peer().set_option(SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
                                        session->attach(made);
                                      }};
  ACE_SOCK_Stream peer;
};

TEST_F(SessionOverTcp, MessagesBothWaysWholeSplitAndMerged) {
  const std::string login = numbered(1, 412);
  int sent = -100;
  ASSERT_TRUE(onIo([&] { sent = session->send(login.data(), login.size()); }));
  EXPECT_EQ(sent, 0);
  std::string received(login.size(), '\0');
  ACE_Time_Value wait(5);
  ASSERT_EQ(peer.recv_n(&received[0], received.size(), &wait), static_cast<ssize_t>(login.size()));
  EXPECT_EQ(received, login);

  const std::string a = numbered(2, 36), b = numbered(3, 1204), c = numbered(4, 100);
  const std::string merged = a + b + c.substr(0, 30);
  ASSERT_EQ(peer.send_n(merged.data(), merged.size()), static_cast<ssize_t>(merged.size()));
  ACE_OS::sleep(ACE_Time_Value(0, 50000));
  ASSERT_EQ(peer.send_n(c.data() + 30, c.size() - 30), static_cast<ssize_t>(c.size() - 30));
  std::vector<std::string> messages;
  for (int i = 0; i < 1000 && messages.size() < 3; ++i) {
    onIo([&] { messages = session->messages; });
    ACE_OS::sleep(ACE_Time_Value(0, 2000));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{a, b, c}));
}

// The peer stops reading: sends fill the socket, then sendBuf, then the queue up to its mark;
// nothing is reordered or lost, the session stays open, and it all drains once the peer reads.
TEST_F(SessionOverTcp, APeerThatStopsReadingFillsTheQueueToItsMarkAndDrainsInOrder) {
  struct Case {
    const char* name;
    std::size_t queuedBeforeLast;  // bytes queued when the last message is offered
    bool lastTaken;
  };
  // Both cases on one session, one after the other: the first leaves it drained and open.
  for (const Case& c : {Case{"16383 queued: a 2000-byte message is still taken", 16383, true},
                        Case{"16384 queued: refused", 16384, false}}) {
    SCOPED_TRACE(c.name);
    std::uint32_t seq = 0;
    std::size_t acceptedBytes = 0;
    std::vector<int> results;
    bool heldInSendBuf = false;
    std::size_t queuedAtLast = 0;
    bool writeAskedWhileFull = false;
    ASSERT_TRUE(onIo([&] {
      auto offer = [&](std::size_t size) {
        std::string message = numbered(seq, size);
        int result = session->send(message.data(), message.size());
        if (result == 0) {
          acceptedBytes += size;
          ++seq;
        }
        return result;
      };
      // Until the socket and then sendBuf are full, messages do not queue.
      while (session->sendQueue.is_empty()) ASSERT_EQ(offer(1000), 0);
      heldInSendBuf = session->sendBuf.length() > 0;
      ASSERT_EQ(session->sendQueue.message_bytes(), 1000u);
      ASSERT_EQ(offer(c.queuedBeforeLast - 1000), 0);
      queuedAtLast = session->sendQueue.message_bytes();
      results.push_back(offer(2000));
      results.push_back(offer(100));
      // Read here, on the io thread with the queue still full: once this returns, the kernel
      // may move more to the peer (its receive buffer grows while it does not read), and the
      // session may drain the queue and stop asking before the test thread looks.
      const ACE_Reactor_Mask mask = io->reactor()->mask_ops(session->connection.get(), 0, ACE_Reactor::GET_MASK);
      writeAskedWhileFull = (mask & ACE_Event_Handler::WRITE_MASK) != 0;
    }));
    EXPECT_TRUE(heldInSendBuf);
    EXPECT_EQ(queuedAtLast, c.queuedBeforeLast);
    EXPECT_EQ(results, (std::vector<int>{c.lastTaken ? 0 : -1, -1}));
    EXPECT_TRUE(writeAskedWhileFull);
    bool open = false;
    onIo([&] { open = session->connection != nullptr && session->sessionCloses.empty(); });
    EXPECT_TRUE(open);

    // The peer reads again: every accepted message arrives once, in order.
    std::string stream(acceptedBytes, '\0');
    ACE_Time_Value wait(20);
    ASSERT_EQ(peer.recv_n(&stream[0], stream.size(), &wait), static_cast<ssize_t>(acceptedBytes));
    std::uint32_t expected = 0;
    for (std::size_t offset = 0; offset < stream.size(); ++expected) {
      ASSERT_LE(offset + 28, stream.size());
      std::size_t length = 28 + be32(&stream[offset + 24]);
      ASSERT_EQ(be32(&stream[offset + 28]), expected) << "at byte " << offset;
      offset += length;
    }
    EXPECT_EQ(expected, seq);
    // The session stops asking once its last bytes are out: a moment after the peer has them.
    bool stillAsking = true;
    for (int i = 0; i < 1000 && (stillAsking = writeReportScheduled()); ++i) ACE_OS::sleep(ACE_Time_Value(0, 5000));
    EXPECT_FALSE(stillAsking);
    bool drained = false;
    onIo([&] { drained = session->sendBuf.length() == 0 && session->sendQueue.is_empty(); });
    EXPECT_TRUE(drained);

    // And it keeps working.
    const std::string after = numbered(9999, 64);
    onIo([&] { EXPECT_EQ(session->send(after.data(), after.size()), 0); });
    std::string tail(after.size(), '\0');
    ACE_Time_Value shortWait(5);
    ASSERT_EQ(peer.recv_n(&tail[0], tail.size(), &shortWait), static_cast<ssize_t>(after.size()));
    EXPECT_EQ(tail, after);
  }
}

TEST_F(SessionOverTcp, PeerClosingEndsEveryCallThenTheSession) {
  session->addCall({7, 2}, boost::make_shared<StubCall>(cm::CallBase{7, 2}));
  session->addCall({7, 1}, boost::make_shared<StubCall>(cm::CallBase{7, 1}));
  long armedTimer = -1;
  onIo([&] {
    armedTimer = io->scheduleTimer(session, &session->m_tidIdle1, ACE_Time_Value(30), false);
    session->m_tidIdle1 = armedTimer;
  });
  peer.close();
  ASSERT_TRUE(waitForSessionClose());
  onIo([] {});
  EXPECT_EQ(session->sessionCloses, std::vector<int>{-6});
  ASSERT_EQ(owner.ends.size(), 2u);
  EXPECT_EQ(owner.ends[0].id.callNo, 1u);
  EXPECT_EQ(owner.ends[1].id.callNo, 2u);
  EXPECT_EQ(owner.ends[0].reason, -6);
  EXPECT_EQ(session->callCount(), 0u);
  EXPECT_EQ(session->connection, nullptr);
  EXPECT_EQ(session->m_tidIdle1, -1);
  EXPECT_EQ(io->cancelTimer(armedTimer), 0);  // already cancelled by the close
  EXPECT_EQ(cm::TcpConnection::liveCount(), 0);  // the closed connection is gone
  EXPECT_TRUE(capture.contains("(cm::TcpConnection::close) close connection ", 4));
  // Sending on a closed session is refused.
  int sent = 0;
  onIo([&] { sent = session->send("x", 1); });
  EXPECT_EQ(sent, -2);
}

TEST_F(SessionOverTcp, AWriteFailureEndsTheSession) {
  const std::string message = numbered(1, 36);
  int sent = -100;
  {
    Gate held(*io);
    // The peer resets the connection before the io thread can notice.
    linger reset{1, 0};
    peer.set_option(SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer.close();
    ACE_OS::sleep(ACE_Time_Value(0, 100000));
    io->postEvent(new iothread_testing::FunctionEvent([&] { sent = session->send(message.data(), message.size()); }));
  }
  ASSERT_TRUE(waitForSessionClose());
  EXPECT_EQ(sent, 0);  // taken; the failure ends the session instead
  EXPECT_EQ(session->sessionCloses, std::vector<int>{-6});
  EXPECT_TRUE(capture.contains("(cm::SessionBase::doSend) session, doSend buf len:36 n:-1 errno:", 5));
  EXPECT_TRUE(capture.contains("(cm::SessionBase::onError) session onError for reason -6.", 2));
}

TEST_F(SessionOverTcp, TheIdleTimerFiresOnTheIoThread) {
  onIo([&] {
    session->sessionId = 42;
    session->m_tidIdle1 = io->scheduleTimer(session, &session->m_tidIdle1, ACE_Time_Value(0, 10000), false);
  });
  ASSERT_TRUE(capture.waitFor("session idle timeout 42 m_tidIdle1."));
  long idle = 0;
  onIo([&] { idle = session->m_tidIdle1; });
  EXPECT_EQ(idle, -1);
}

// Writing to a peer that has gone must be an error, never a signal that ends the process.
TEST(StreamSend, APeerThatHasGoneIsAnErrorNotASignal) {
  tcp_testing::Listener listener;
  ACE_SOCK_Connector connector;
  ACE_SOCK_Stream client, server;
  ASSERT_EQ(connector.connect(client, listener.address()), 0);
  ASSERT_TRUE(listener.accept(server));
  server.close();
  ACE_OS::sleep(ACE_Time_Value(0, 50000));
  long last = 0;
  int error = 0;
  for (int i = 0; i < 4; ++i) {
    last = platform::streamSend(cm::socketOf(client.get_handle()), "abc", 3);
    error = platform::lastSocketError();
    ACE_OS::sleep(ACE_Time_Value(0, 20000));
  }
  EXPECT_EQ(last, -1);
#ifdef _WIN32
  EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
#else
  EXPECT_EQ(error, EPIPE);
#endif
  client.close();
}

}  // namespace
