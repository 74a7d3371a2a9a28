// A client that sends the box bad or badly timed input: the box answers what it can, never
// runs into undefined behaviour (this program is built with UndefinedBehaviorSanitizer and
// ends at the first finding), and one client that stops reading cannot hold up the others.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawSocket.h"
#include "WireBytes.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;
using wirebytes::Builder;
using wirebytes::Bytes;

constexpr std::uint32_t kLoginRsp = 0x15002;
constexpr std::uint32_t kSetupCallRqst = 0x15005;
constexpr std::uint32_t kSetupCallRsp = 0x15006;

struct Lines {
  std::mutex lock;
  std::vector<std::string> text;
  bool contains(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& line : text)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

boxemu::BoxOptions options(const std::shared_ptr<Lines>& lines) {
  boxemu::BoxOptions o;
  o.sessionPort = 0;
  o.discoveryPort = 0;
  o.sessionId = 7;
  o.receiveMedia = false;
  o.mediaPortA = 5004;
  o.mediaPortB = 5006;
  o.keepMessages = false;
  o.onEvent = [lines](const std::string& line) {
    std::lock_guard<std::mutex> guard(lines->lock);
    lines->text.push_back(line);
  };
  return o;
}

// A SetupCallRqst body too short for a media description: 8 bytes (the call id alone) is
// answered with a description of zeros around the box's addresses; shorter ones, which have
// no call id, are not answered, and the box goes on serving the connection.
TEST(BoxBadInput, ASetupWithoutAMediaDescriptionIsAnsweredWithZeros) {
  auto lines = std::make_shared<Lines>();
  boxemu::BoxEmulator box(options(lines));
  ASSERT_EQ(box.start(), 0);
  rawsock::TcpPeer peer(box.sessionPort());
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.sendAll(wirebytes::loginRqst("pc-client", "1234")));
  ASSERT_EQ(peer.readExactly(160).size(), 160u);

  for (std::size_t length : {0u, 4u, 7u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(peer.sendAll(wirebytes::header(kSetupCallRqst, length).zeros(length).done()));
    EXPECT_TRUE(peer.readOnce(100ms).empty());
  }
  ASSERT_TRUE(peer.sendAll(wirebytes::header(kSetupCallRqst, 8).be32(7).be32(2).done()));
  Builder body;
  body.be32(7).be32(2)                              //    0 CallBase [7:2]
      .be32(0)                                      //    8 result 0
      .zeros(32)                                    //   12 type, formatA: zeros
      .be32(1).be32(0x7F000001).be32(5004).be32(1)  //   44 addressA: 127.0.0.1 port 5004
      .zeros(28)                                    //   60 formatB: zeros
      .be32(1).be32(0x7F000001).be32(5006).be32(1)  //   88 addressB: port 5006
      .zeros(1072);                                 //  104 opaqueA, opaqueB: zeros
  EXPECT_EQ(peer.readExactly(1204), wirebytes::header(kSetupCallRsp, 1176).bytes(body.done()).done());
  EXPECT_TRUE(lines->contains("SetupCallRqst body of 4 bytes has no call id: not answered"));
}

// A client logs in and then sends 10,000 SetupCallRqst without ever reading the answers.
// Meanwhile another client's login and a discovery probe are answered, and the one that does
// not read is cut off once its backlog passes the bound.
TEST(BoxBadInput, AClientThatDoesNotReadIsCutOffAndOthersAreStillServed) {
  auto lines = std::make_shared<Lines>();
  boxemu::BoxEmulator box(options(lines));
  ASSERT_EQ(box.start(), 0);

  // The flooding client: a small receive window, so its answers back up at the box at once.
  const int flood = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(flood, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval limit{5, 0};  // a send that cannot go on ends the flood rather than the test
  setsockopt(flood, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = rawsock::loopback(box.sessionPort());
  ASSERT_EQ(connect(flood, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Bytes login = wirebytes::loginRqst("pc-client", "1234");
  ASSERT_EQ(send(flood, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
  std::atomic<int> sent{0};
  std::thread flooder([&] {
    const Bytes setup = wirebytes::setupCallRqst(7, 1, wirebytes::sampleMediaDesp());
    for (int i = 0; i < 10000; ++i) {
      if (send(flood, setup.data(), setup.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(setup.size())) break;
      ++sent;
    }
  });
  while (sent < 3000 && !lines->contains("cut off")) std::this_thread::sleep_for(1ms);

  rawsock::TcpPeer other(box.sessionPort());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.sendAll(login));
  const Bytes answer = other.readExactly(160, 5000ms);
  ASSERT_EQ(answer.size(), 160u) << "the other client's login was not answered";
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 28), wirebytes::header(kLoginRsp, 132).done());

  rawsock::UdpPeer prober;
  const Bytes probe = Builder()
                          .put({0xFF, 0xFE, 0xFD, 0xFC})  //  0 magic 0xFCFDFEFF, little-endian
                          .be32(0)                        //  4
                          .put({9, 0, 0, 0})              //  8 seq 9, little-endian
                          .be32(0)                        // 12
                          .zeros(64)                      // 16
                          .done();
  ASSERT_TRUE(prober.sendTo(box.discoveryPort(), probe));
  EXPECT_EQ(prober.receive(5000ms).size(), 384u) << "the probe was not answered";

  flooder.join();
  for (int i = 0; i < 500 && !lines->contains("cut off"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(lines->contains("cut off: it stopped reading")) << "the flooding client was not cut off";
  EXPECT_LT(sent.load(), 10000) << "the box took every request without ever cutting the client off";
  close(flood);
}

// Under the bound nothing is lost: a client that reads nothing for a while stays connected,
// others are served meanwhile, and once it reads it gets every answer, whole and in order.
TEST(BoxBadInput, AnswersWaitingForASlowReaderAllArriveInOrder) {
  auto lines = std::make_shared<Lines>();
  boxemu::BoxEmulator box(options(lines));
  ASSERT_EQ(box.start(), 0);
  const int slow = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address = rawsock::loopback(box.sessionPort());
  ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Bytes requests = wirebytes::loginRqst("pc-client", "1234");
  constexpr int kSetups = 400;  // 481,600 bytes of answers: more than the sockets hold, under the bound
  for (std::uint32_t call = 1; call <= kSetups; ++call) {
    const Bytes setup = wirebytes::setupCallRqst(7, call, wirebytes::sampleMediaDesp());
    requests.insert(requests.end(), setup.begin(), setup.end());
  }
  std::size_t at = 0;
  while (at < requests.size()) {
    const ssize_t n = send(slow, requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(box.waitForMessagesReceived(1 + kSetups, 5s));

  rawsock::TcpPeer other(box.sessionPort());
  ASSERT_TRUE(other.sendAll(wirebytes::loginRqst("pc-client", "1234")));
  ASSERT_EQ(other.readExactly(160).size(), 160u);
  EXPECT_EQ(box.closedConnections(), 0);

  rawsock::Bytes got;
  for (;;) {
    if (got.size() >= 160 + 1204u * kSetups || !rawsock::readable(slow, 5000ms)) break;
    std::uint8_t buffer[65536];
    const ssize_t n = recv(slow, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  ASSERT_EQ(got.size(), 160 + 1204u * kSetups);
  for (std::uint32_t call = 1; call <= kSetups; ++call) {
    const std::size_t answer = 160 + 1204u * (call - 1);
    ASSERT_EQ(Bytes(got.begin() + answer, got.begin() + answer + 36),
              wirebytes::header(kSetupCallRsp, 1176).be32(7).be32(call).done())
        << "answer " << call;
  }
  close(slow);
}

}  // namespace
