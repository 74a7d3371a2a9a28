// The emulator's discovery responder, probed by a raw UDP peer over loopback; answers checked
// byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "RawSocket.h"
#include "WireBytes.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;
using boxemu::BoxEmulator;
using boxemu::BoxOptions;
using rawsock::UdpPeer;
using wirebytes::Builder;
using wirebytes::Bytes;

// Probes a box emulator with hand-built 80-byte datagrams and compares its answers with a 384-byte
// layout spelled out field by field. SetUp() starts a box with fixed identity values, peer_ sends
// the probes and receives the answers, and expectedAnswer() rebuilds what the box must send,
// taking the session port from the running box. The tests also read the box's own log of received
// datagrams through waitForProbe().
Bytes probe(std::uint32_t seq) {
  return Builder()
      .put({0xFF, 0xFE, 0xFD, 0xFC})  //  0 magic 0xFCFDFEFF, little-endian
      .be32(0)                        //  4
      .put({static_cast<int>(seq & 0xFF), static_cast<int>((seq >> 8) & 0xFF), static_cast<int>((seq >> 16) & 0xFF),
            static_cast<int>(seq >> 24)})  //  8 seq, little-endian
      .be32(0)                             // 12
      .zeros(64)                           // 16
      .done();
}

class BoxDiscovery : public ::testing::Test {
 protected:
  // Port 0 lets the kernel pick free ports, so no fixed port has to be unused. Ident, name,
  // version and mask are repeated as literals in expectedAnswer() and have to change together with
  // it.
  void SetUp() override {
    BoxOptions options;
    options.sessionPort = 0;
    options.discoveryPort = 0;
    options.ident = "LUMOBOX-TEST";
    options.name = "Test Box";
    options.version[0] = 2;
    options.version[1] = 5;
    options.version[2] = 7;
    options.mask = 0x00FFFF00;
    startBox(options);
  }
  void startBox(const BoxOptions& options) {
    box_ = std::make_unique<BoxEmulator>(options);
    ASSERT_EQ(box_->start(), 0);
    ASSERT_NE(box_->discoveryPort(), 0);
  }
  // The sequence number fills the lowest byte alone, so this fits values up to 255. The port is
  // split by hand: 5004 is 0x138C and goes out as 13 8C.
  Bytes expectedAnswer(std::uint32_t seqByte, const std::string& name = "Test Box") const {
    const std::uint16_t port = box_->sessionPort();
    return Builder()
        .put({0xAB, 0xCD, 0xEF, 0x01})                           //   0 magic 0x01EFCDAB, little-endian
        .be32(0)                                                 //   4 not read
        .put({static_cast<int>(seqByte), 0, 0, 0})               //   8 seq echoed, little-endian
        .field("LUMOBOX-TEST", 64)                               //  12 ident
        .field(name, 372 - 76)                                   //  76 name
        .put({port >> 8, port & 0xFF})                           // 372 session port, big-endian
        .put({0x00, 0x02, 0x00, 0x05, 0x00, 0x07})               // 374 p1 p2 p3, big-endian
        .put({0x00, 0xFF, 0xFF, 0x00})                           // 380 mask, big-endian
        .done();
  }

  std::unique_ptr<BoxEmulator> box_;
  UdpPeer peer_;
};

TEST_F(BoxDiscovery, AValidProbeGetsThe384ByteAnswerFromTheDiscoveryPort) {
  ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), probe(42)));
  std::uint16_t from = 0;
  const Bytes answer = peer_.receive(5s, &from);
  EXPECT_EQ(answer, expectedAnswer(42));
  EXPECT_EQ(from, box_->discoveryPort());

  const auto seen = box_->waitForProbe(1s);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->valid);
  EXPECT_EQ(seen->seq, 42u);
  EXPECT_EQ(seen->fromIp, 0x7F000001u);
  EXPECT_EQ(seen->fromPort, peer_.port());
}

TEST_F(BoxDiscovery, DatagramsThatAreNotProbesAreLoggedAndNotAnswered) {
  Bytes wrongMagic = probe(1);
  wrongMagic[0] = 0xFC;  // big-endian magic
  wrongMagic[3] = 0xFF;
  Bytes shortProbe = probe(1);
  shortProbe.pop_back();
  Bytes longProbe = probe(1);
  longProbe.push_back(0);
  const std::vector<Bytes> datagrams = {wrongMagic, shortProbe, longProbe, Bytes{}};
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), datagrams[i]));
    // The index i picks the log entry of the datagram just sent: rejected ones take a place in the
    // log as well, the empty one included, with length 0.
    const auto seen = box_->waitForProbe(5s, i);
    ASSERT_TRUE(seen) << i;
    EXPECT_FALSE(seen->valid) << i;
    EXPECT_EQ(seen->length, datagrams[i].size());
  }
  // One wait covers all four datagrams, since an answer to an earlier one would still be queued in
  // the peer's socket.
  EXPECT_TRUE(peer_.receive(200ms).empty());
}

TEST_F(BoxDiscovery, AnswersCanHaveAnyLengthAndSequenceNumber) {
  box_->setAnswerShape(383);
  ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), probe(5)));
  const Bytes cut = expectedAnswer(5);
  EXPECT_EQ(peer_.receive(), Bytes(cut.begin(), cut.begin() + 383));

  box_->setAnswerShape(385, 4);  // a stale sequence number
  ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), probe(5)));
  Bytes padded = expectedAnswer(4);
  padded.push_back(0);
  EXPECT_EQ(peer_.receive(), padded);

  // No probe precedes this answer. Its number and length are given in the call, so the shape set
  // above (385 bytes, number 4) does not apply.
  ASSERT_EQ(box_->sendDiscoveryAnswer(9, 384, "127.0.0.1", peer_.port()), 0);
  EXPECT_EQ(peer_.receive(), expectedAnswer(9));

  box_->setAnswerProbes(false);
  ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), probe(6)));
  // Index 2 is the third probe of this test, after the two with number 5. Seeing it logged shows
  // that the silence below is not a lost datagram.
  ASSERT_TRUE(box_->waitForProbe(5s, 2));
  EXPECT_TRUE(peer_.receive(200ms).empty());
}

TEST_F(BoxDiscovery, AFortyCharacterNameIsSentWhole) {
  const std::string name = "A box with a name of forty characters!!!";
  ASSERT_EQ(name.size(), 40u);
  BoxOptions options;
  options.sessionPort = 0;
  options.discoveryPort = 0;
  options.ident = "LUMOBOX-TEST";
  options.name = name;
  options.version[0] = 2;
  options.version[1] = 5;
  options.version[2] = 7;
  options.mask = 0x00FFFF00;
  // Replaces the box that SetUp() started. The 40 characters are well under the 296 bytes of the
  // name field.
  startBox(options);
  ASSERT_TRUE(peer_.sendTo(box_->discoveryPort(), probe(1)));
  EXPECT_EQ(peer_.receive(), expectedAnswer(1, name));
}

}  // namespace
