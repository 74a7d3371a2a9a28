// Box discovery: the probes a pass sends, the answers the receive thread accepts, and the
// life of the socket and its thread. Broadcasts are sent only inside a network namespace the
// test makes for itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "ClientSessionManager.h"
#include "Conductor.h"
#include "NetNamespace.h"
#include "TraceCapture.h"

namespace {

using testing_support::TraceCapture;

class DetectedBoxes : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo* server) override {
    std::lock_guard<std::mutex> guard(lock_);
    boxes_.push_back(*server);
    arrived_.notify_all();
  }
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}

  // Waits until `count` boxes have been reported; false after ten seconds (an answer takes
  // far less, but a loaded machine or a sanitizer build can hold the receive thread up).
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return boxes_.size() >= count; });
  }
  std::vector<ServerInfo> boxes() {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<ServerInfo> boxes_;
};

int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The kernel may list a joined thread for a moment after join returns.
int threadCountSettled(int expected) {
  int count = threadCount();
  for (int i = 0; i < 100 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadCount();
  }
  return count;
}

int udpSocket(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Received {
  std::vector<std::uint8_t> bytes;
  std::string destination;
  std::uint16_t fromPort = 0;
};

bool receiveWithDestination(int fd, Received& received) {
  std::uint8_t buffer[2048];
  char control[256];
  sockaddr_in from{};
  iovec io{buffer, sizeof buffer};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &message, 0);
  if (n < 0) return false;
  received.bytes.assign(buffer, buffer + n);
  received.fromPort = ntohs(from.sin_port);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      received.destination = text;
    }
  }
  return true;
}

void sendTo(int fd, const std::vector<std::uint8_t>& bytes, const char* ip, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, ip, &to.sin_addr);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// A box's answer, laid out by hand: little-endian magic and sequence, text fields, then the
// big-endian port, version words and mask.
std::vector<std::uint8_t> answer(std::uint32_t seq, const std::string& name, std::size_t size = 384) {
  std::vector<std::uint8_t> bytes(size, 0);
  const std::uint8_t head[] = {0xAB, 0xCD, 0xEF, 0x01};
  std::memcpy(bytes.data(), head, 4);
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  std::memcpy(&bytes[12], "box-ident", 9);
  std::memcpy(&bytes[76], name.data(), name.size());
  if (size >= 384) {
    const std::uint8_t tail[] = {0x1F, 0x98,               // port 8088
                                 0x00, 0x02, 0x00, 0x05,   // p1 2, p2 5
                                 0x00, 0x07,               // p3 7
                                 0xFF, 0xFF, 0xFF, 0x00};  // mask
    std::memcpy(&bytes[372], tail, sizeof tail);
  }
  return bytes;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testing_support::enterPrivateNetwork(testing_support::twoNetworkPc(), &why)) GTEST_SKIP() << why;
    // The session manager's io thread lives for the process; start it before counting threads.
    cm::ClientSessionManager::instance();
  }
};

TEST_F(Discovery, PassProbesEachSubnetThenTheLimitedBroadcast) {
  int box = udpSocket(8089);
  ASSERT_GE(box, 0);
  DetectedBoxes host;
  TraceCapture capture;
  Conductor conductor(&host);
  ASSERT_EQ(conductor.discoveryPort(), 8090);
  ASSERT_EQ(conductor.startServerDetecting(), 0);

  const std::uint8_t expectedHead[16] = {0xFF, 0xFE, 0xFD, 0xFC,   // magic
                                         0, 0, 0, 0,               //
                                         0x01, 0, 0, 0,            // probeSeq 1, little-endian
                                         0, 0, 0, 0};
  std::vector<std::string> destinations;
  for (int i = 0; i < 3; ++i) {
    Received probe;
    ASSERT_TRUE(receiveWithDestination(box, probe)) << "probe " << i;
    ASSERT_EQ(probe.bytes.size(), 80u);
    EXPECT_EQ(std::memcmp(probe.bytes.data(), expectedHead, 16), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(probe.bytes.begin() + 16, probe.bytes.end()),
              std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(probe.fromPort, 8090);
    destinations.push_back(probe.destination);
  }
  EXPECT_EQ(destinations, (std::vector<std::string>{"192.168.1.255", "10.0.0.255", "255.255.255.255"}));
  EXPECT_TRUE(capture.contains("(Conductor::startServerDetecting) ff01a8c0", 4));
  EXPECT_TRUE(capture.contains("(Conductor::startServerDetecting) ff00000a", 4));

  // The second pass carries the next sequence number.
  ASSERT_EQ(conductor.startServerDetecting(), 0);
  Received probe;
  ASSERT_TRUE(receiveWithDestination(box, probe));
  EXPECT_EQ(probe.bytes[8], 0x02);
  EXPECT_EQ(conductor.stopServerDetecting(), 0);
  close(box);
}

TEST_F(Discovery, ReceiveThreadKeepsOnlyWholeAnswersToTheCurrentPass) {
  DetectedBoxes host;
  TraceCapture capture;
  Conductor conductor(&host);
  int box = udpSocket(8089);
  ASSERT_EQ(conductor.startServerDetecting(), 0);  // pass 1
  const std::uint16_t pc = conductor.discoveryPort();

  sendTo(box, answer(1, "short", 383), "127.0.0.1", pc);   // dropped silently
  sendTo(box, answer(1, "long", 385), "127.0.0.1", pc);    // cut: traced, loop goes on
  sendTo(box, answer(0, "stale"), "127.0.0.1", pc);        // an earlier pass
  auto badMagic = answer(1, "magic");
  badMagic[0] = 0;
  sendTo(box, badMagic, "127.0.0.1", pc);
  sendTo(box, answer(1, std::string(40, 'n')), "192.168.1.20", pc);
  ASSERT_TRUE(host.waitFor(1));

  auto boxes = host.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_STREQ(boxes[0].ip, "192.168.1.20");
  EXPECT_STREQ(boxes[0].ident, "box-ident");
  EXPECT_EQ(std::string(boxes[0].name), std::string(37, 'n'));
  EXPECT_EQ(boxes[0].port, 8088);
  EXPECT_EQ(boxes[0].version, ((2u << 8 | 5u) << 16) | 7u);
  EXPECT_EQ(boxes[0].mask, 0xFFFFFF00u);
  EXPECT_EQ(capture.matching("recvfrom SOCKET_ERROR return WSAEMSGSIZE", 2).size(), 1u);
  // Traced after the host's callback returns, so it may come a moment after waitFor.
  EXPECT_TRUE(capture.waitFor(
      "onServerDetected ip:192.168.1.20,name nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn mask:4294967040",
      std::chrono::seconds(5), 5));

  // A repeated answer is reported again.
  sendTo(box, answer(1, "again"), "127.0.0.1", pc);
  ASSERT_TRUE(host.waitFor(2));
  EXPECT_STREQ(host.boxes()[1].name, "again");
  conductor.stopServerDetecting();
  close(box);
}

TEST_F(Discovery, EachConductorBindsTheNextFreePort) {
  DetectedBoxes host;
  Conductor first(&host);
  Conductor second(&host);
  EXPECT_EQ(first.discoveryPort(), 8090);
  EXPECT_EQ(second.discoveryPort(), 8091);
  first.stopServerDetecting();
  second.stopServerDetecting();
}

TEST_F(Discovery, StoppingEndsTheThreadAndDiscoveryForGood) {
  DetectedBoxes host;
  const int before = threadCount();
  TraceCapture capture;
  {
    Conductor conductor(&host);
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_EQ(conductor.stopServerDetecting(), 0);
    EXPECT_EQ(threadCountSettled(before), before);
    EXPECT_EQ(conductor.stopServerDetecting(), -1);
    EXPECT_TRUE(capture.contains("(Conductor::stopServerDetecting) stopServerDetecting now", 4));
    // The thread's end after a stop is the expected one: progress, and no failure traced.
    EXPECT_TRUE(capture.contains("(Conductor::recvProc) recvfrom SOCKET_ERROR return", 4));
    EXPECT_TRUE(capture.matching("", 2).empty()) << capture.matching("", 2)[0].text;
    // The socket is gone: a new pass and a probe fail with the socket error.
    EXPECT_NE(conductor.startServerDetecting(), 0);
    EXPECT_TRUE(capture.contains("(Conductor::startServerDetecting) sendto ret:", 2));
    ServerInfo known{};
    std::strcpy(known.ip, "127.0.0.1");
    EXPECT_NE(conductor.probeServer(&known), 0);
  }
  // A host that forgets to stop discovery leaves no thread behind either.
  {
    Conductor conductor(&host);
  }
  EXPECT_EQ(threadCountSettled(before), before);
}

TEST_F(Discovery, ProbeServerAsksOneBoxWithTheCurrentSequence) {
  DetectedBoxes host;
  Conductor conductor(&host);
  int box = udpSocket(8089);
  ServerInfo known{};
  std::strcpy(known.ip, "127.0.0.1");
  known.port = 1;  // not used
  ASSERT_EQ(conductor.probeServer(&known), 0);
  Received probe;
  ASSERT_TRUE(receiveWithDestination(box, probe));
  EXPECT_EQ(probe.destination, "127.0.0.1");
  EXPECT_EQ(probe.bytes.size(), 80u);
  EXPECT_EQ(probe.bytes[8], 0x00);  // no pass started: sequence 0
  EXPECT_EQ(conductor.probeServer(nullptr), -2);
  // Text that is no address is refused, never sent to the limited broadcast.
  for (const char* bad : {"not-an-address", "", "256.1.1.1", "1.2.3"}) {
    std::strcpy(known.ip, bad);
    EXPECT_EQ(conductor.probeServer(&known), EINVAL) << bad;
  }
  std::memset(known.ip, '1', sizeof known.ip);  // no terminating NUL
  EXPECT_EQ(conductor.probeServer(&known), EINVAL);
  Received nothing;
  EXPECT_FALSE(receiveWithDestination(box, nothing));
  conductor.stopServerDetecting();
  close(box);
}

// A PC on a direct cable or a phone's hotspot: one network and no default gateway, so the
// limited broadcast has no route. The pass skips it and the subnet probe finds the box.
class DiscoveryWithoutGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testing_support::enterPrivateNetwork({"ip link add veth0 type veth peer name veth1",
                                               "ip addr add 192.168.7.20/24 dev veth0",
                                               "ip link set veth0 up", "ip link set veth1 up"},
                                              &why)) {
      GTEST_SKIP() << why;
    }
    cm::ClientSessionManager::instance();
  }
};

TEST_F(DiscoveryWithoutGateway, LimitedBroadcastIsSkippedAndTheSubnetProbeFindsTheBox) {
  int box = udpSocket(8089);
  ASSERT_GE(box, 0);
  DetectedBoxes host;
  TraceCapture capture;
  Conductor conductor(&host);
  ASSERT_EQ(conductor.startServerDetecting(), 0);
  EXPECT_TRUE(capture.contains("(Conductor::startServerDetecting) sendto ret:101", 2));

  Received probe;
  ASSERT_TRUE(receiveWithDestination(box, probe));
  EXPECT_EQ(probe.destination, "192.168.7.255");
  EXPECT_EQ(probe.bytes.size(), 80u);
  sendTo(box, answer(1, "Cable Box"), "192.168.7.20", probe.fromPort);
  ASSERT_TRUE(host.waitFor(1));
  EXPECT_STREQ(host.boxes()[0].name, "Cable Box");

  // Discovery goes on: a later pass skips the same way and is not stopped.
  ASSERT_EQ(conductor.startServerDetecting(), 0);
  ASSERT_TRUE(receiveWithDestination(box, probe));
  EXPECT_EQ(probe.bytes[8], 0x02);
  EXPECT_EQ(conductor.stopServerDetecting(), 0);
  close(box);
}

}  // namespace
