// The discovery socket on every system: before its first receive the receive thread makes sure
// that an ICMP port-unreachable (a probe to a port nobody serves) cannot fail its receives, and
// it goes on finding boxes after such a probe. Only loopback is used; nothing is broadcast.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ClientSessionManager.h"
#include "Conductor.h"
#include "TraceCapture.h"
#include "platform/Net.h"

namespace {

using testing_support::TraceCapture;

class DetectedBoxes : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo* server) override {
    std::lock_guard<std::mutex> guard(lock_);
    names_.push_back(server->name);
    arrived_.notify_all();
  }
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}

  bool waitFor(const std::string& name) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const std::string& seen : names_)
        if (seen == name) return true;
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> names_;
};

// A box's 384-byte answer to the pass with sequence number `seq`.
std::vector<std::uint8_t> answer(std::uint32_t seq, const char* name) {
  std::vector<std::uint8_t> bytes(384, 0);
  const std::uint8_t head[] = {0xAB, 0xCD, 0xEF, 0x01,  // magic, little-endian
                               0x00, 0x00, 0x00, 0x00,  // not read
                               static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8),
                               static_cast<std::uint8_t>(seq >> 16),
                               static_cast<std::uint8_t>(seq >> 24)};  // the echoed sequence
  std::memcpy(bytes.data(), head, sizeof head);
  std::memcpy(&bytes[12], "box-ident", 9);
  std::memcpy(&bytes[76], name, std::strlen(name));
  const std::uint8_t tail[] = {0x1F, 0x98, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // port, version
                               0xFF, 0xFF, 0xFF, 0x00};                        // mask
  std::memcpy(&bytes[372], tail, sizeof tail);
  return bytes;
}

TEST(DiscoverySocket, PortUnreachableCannotEndTheReceives) {
  cm::ClientSessionManager::instance();
  TraceCapture capture;
  DetectedBoxes host;
  Conductor conductor(&host);
  ASSERT_TRUE(capture.waitFor("(Conductor::recvProc) Conductor::recvProc running"));
#ifdef _WIN32
  // Windows would fail the next receive with WSAECONNRESET: the control is switched off.
  ASSERT_TRUE(capture.waitFor("(Conductor::recvProc) WSAIoctl(SIO_UDP_CONNRESET) success status 0"));
  EXPECT_TRUE(capture.contains("WSAIoctl(SIO_UDP_CONNRESET) success status 0", 4));
#else
  // An unconnected UDP socket reports no ICMP errors here: there is nothing to switch off.
  EXPECT_FALSE(capture.contains("WSAIoctl"));
#endif

  // A probe to the box port on loopback, which no test serves (their boxes take free ports),
  // draws a port-unreachable.
  ServerInfo absent{};
  std::strcpy(absent.ip, "127.0.0.1");
  EXPECT_EQ(conductor.probeServer(&absent), 0);

  // An answer that comes afterwards still arrives.
  const platform::SocketHandle box = platform::udpOpen();
  ASSERT_NE(box, platform::kInvalidSocket);
  const std::vector<std::uint8_t> bytes = answer(0, "after-unreachable");
  ASSERT_EQ(platform::udpSendTo(box, bytes.data(), bytes.size(), 0x7F000001, conductor.discoveryPort()), 0);
  EXPECT_TRUE(host.waitFor("after-unreachable"));
  EXPECT_TRUE(capture.matching("recvfrom SOCKET_ERROR", 2).empty());
  platform::socketClose(box);
  EXPECT_EQ(conductor.stopServerDetecting(), 0);
}

}  // namespace
