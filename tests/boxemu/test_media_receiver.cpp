// The box's media receiver against senders nobody here wrote: ffmpeg's RTP muxer and
// GStreamer's H.264 payloader, live and replayed from a capture, whole, lossy, interleaved
// with strangers' datagrams and hostile ones. Everything goes to 127.0.0.1 on free ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "RawSocket.h"
#include "RtpCapture.h"
#include "WireBytes.h"
#include "boxemu/BoxEmulator.h"
#include "boxemu/MediaReceiver.h"

namespace {

using namespace std::chrono_literals;
using boxemu::MediaReceiver;
using boxemu::MediaReceiverOptions;
using boxemu::ReceiverStats;
using rtpcapture::Datagram;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr int kFrames = 50;

// 50 pictures of ffmpeg's test source, 320x240, a key frame every 25, as ffmpeg sent them.
const std::vector<Datagram>& ffmpegStream() {
  static const std::vector<Datagram> stream = rtpcapture::capture(rtpcapture::ffmpegSender(kFrames, "320x240", 25), 30s);
  return stream;
}

std::uint32_t timestampOf(const Datagram& d) {
  return (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
}

// Sends datagrams from a socket bound to `fromIp` (any loopback address) to 127.0.0.1:port.
class Sender {
 public:
  explicit Sender(const char* fromIp = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, fromIp, &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~Sender() { close(fd_); }
  void send(std::uint16_t port, const Bytes& datagram) {
    const sockaddr_in to = rawsock::loopback(port);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The stream, skipping the datagrams whose index `drop` names; a short pause every 20, so
  // that no socket buffer on the way overflows.
  void replay(std::uint16_t port, const std::vector<Datagram>& stream,
              const std::function<bool(std::size_t)>& drop = nullptr) {
    for (std::size_t i = 0; i < stream.size(); ++i) {
      if (drop && drop(i)) continue;
      send(port, stream[i]);
      if (i % 20 == 19) std::this_thread::sleep_for(1ms);
    }
  }

 private:
  int fd_ = -1;
};

// A receiver on free ports that takes the stream from 127.0.0.1.
struct Receiver {
  explicit Receiver(MediaReceiverOptions options = {}) {
    receiver = std::make_unique<MediaReceiver>(
        std::move(options), nullptr, [this](const std::string& why) {
          std::lock_guard<std::mutex> guard(lock);
          keyFrameReasons.push_back(why);
        });
    started = receiver->start("127.0.0.1", 0, 0);
    receiver->expectSender(kLoopback);
  }
  // Waits for `pictures`, then stops (delivering the last open picture) and returns the counts.
  ReceiverStats finish(std::uint64_t pictures) {
    receiver->waitForPictures(pictures, 10s);
    std::this_thread::sleep_for(50ms);  // anything still on its way
    receiver->stop();
    return receiver->totals();
  }
  std::unique_ptr<MediaReceiver> receiver;
  int started = -1;
  std::mutex lock;
  std::vector<std::string> keyFrameReasons;
};

void expectWholeStream(const ReceiverStats& s, int width, int height) {
  EXPECT_EQ(s.pictures, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(s.width, width);
  EXPECT_EQ(s.height, height);
  EXPECT_EQ(s.lost, 0u);
  EXPECT_EQ(s.damagedUnits, 0u);
  EXPECT_EQ(s.skippedUnits, 0u);
  EXPECT_EQ(s.decodeErrors, 0u);
  EXPECT_EQ(s.corruptPictures, 0u);
  EXPECT_EQ(s.keyFrameRequests, 0u);
  EXPECT_EQ(s.malformed, 0u);
  EXPECT_EQ(s.foreign, 0u);
}

std::string commandOutput(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  return text;
}

std::string temporaryFolder() {
  char pattern[] = "/tmp/lumo-media-XXXXXX";
  return mkdtemp(pattern);
}

class MediaReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rtpcapture::available("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

// ffmpeg sends the stream live to the box's port: every picture decoded, at its size, with no
// loss and no decoder complaint; the record file holds the same 50 pictures for ffprobe.
TEST_F(MediaReceiverTest, DecodesFfmpegsStreamWholeAndRecordsIt) {
  const std::string folder = temporaryFolder();
  MediaReceiverOptions options;
  options.recordPath = folder + "/received.h264";
  Receiver box(options);
  ASSERT_EQ(box.started, 0);
  std::string live = rtpcapture::ffmpegSender(kFrames, "320x240", 25);
  live.replace(live.find("PORT"), 4, std::to_string(box.receiver->portB()));
  ASSERT_EQ(std::system(("timeout 30 " + live).c_str()), 0);
  const ReceiverStats s = box.finish(kFrames);
  expectWholeStream(s, 320, 240);
  EXPECT_EQ(s.latencySamples, 0u);  // ffmpeg sends no capture times
  EXPECT_NE(boxemu::formatSummary(s, 0).find("latency unknown"), std::string::npos);

  const std::string probe = commandOutput("ffprobe -v error -count_frames -select_streams v -show_entries "
                                          "stream=width,height,nb_read_frames -of csv=p=0 " + options.recordPath);
  EXPECT_EQ(probe, "320,240,50\n");
  std::system(("rm -rf " + folder).c_str());
}

TEST_F(MediaReceiverTest, DecodesGstreamersStreamWhole) {
  if (!rtpcapture::available("gst-launch-1.0") ||
      std::system("gst-inspect-1.0 x264enc >/dev/null 2>&1 && gst-inspect-1.0 rtph264pay >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer with x264enc and rtph264pay is not installed";
  Receiver box;
  ASSERT_EQ(box.started, 0);
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=352,height=288,framerate=25/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay pt=96 mtu=1200 "
      "config-interval=-1 ! udpsink host=127.0.0.1 sync=false port=" + std::to_string(box.receiver->portB()) +
      " >/dev/null";
  ASSERT_EQ(std::system(("timeout 30 " + command).c_str()), 0);
  expectWholeStream(box.finish(kFrames), 352, 288);
}

// ffmpeg draws the test pattern's frame number into the top row: the receiver reads it in
// every picture but the first and finds each one following the one before.
TEST_F(MediaReceiverTest, ReadsTheFrameNumberOfEveryPicture) {
  const std::string cell = "trunc(W/64)";
  const std::string bit = "mod(floor(N/pow(2,31-floor(X/" + cell + "))),2)";
  const std::string filter = "\"geq=lum='if(lt(Y," + cell + ")*lt(X,32*" + cell + "),255*" + bit +
                             ",lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'\"";
  const std::vector<Datagram> stream = rtpcapture::capture(rtpcapture::ffmpegSender(kFrames, "640x480", 25, filter), 30s);
  ASSERT_FALSE(stream.empty());
  Receiver box;
  ASSERT_EQ(box.started, 0);
  Sender().replay(box.receiver->portB(), stream);
  const ReceiverStats s = box.finish(kFrames);
  EXPECT_EQ(s.pictures, static_cast<std::uint64_t>(kFrames));
  // Frame 0's row is all black, like an empty screen's, and is not taken for a number.
  EXPECT_EQ(s.numberedPictures, static_cast<std::uint64_t>(kFrames - 1));
  EXPECT_EQ(s.consecutiveNumbers, static_cast<std::uint64_t>(kFrames - 2));
}

// The first packet of every picture gets the capture-time extension, as our sender writes it:
// the receiver measures capture to decoded for each picture.
TEST_F(MediaReceiverTest, MeasuresLatencyFromTheEmbeddedCaptureTimes) {
  ASSERT_FALSE(ffmpegStream().empty());
  Receiver box;
  ASSERT_EQ(box.started, 0);
  Sender sender;
  std::optional<std::uint32_t> lastTimestamp;
  for (const Datagram& d : ffmpegStream()) {
    if (lastTimestamp == timestampOf(d)) {
      sender.send(box.receiver->portB(), d);
      continue;
    }
    lastTimestamp = timestampOf(d);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t micros = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    Bytes withTime(d.begin(), d.begin() + 12);
    withTime[0] |= 0x10;                                  // X bit
    const Bytes extension = {0xBE, 0xDE, 0x00, 0x03, 0x17};  // profile, 3 words, ID 1 L 7
    withTime.insert(withTime.end(), extension.begin(), extension.end());
    for (int shift = 56; shift >= 0; shift -= 8) withTime.push_back(static_cast<std::uint8_t>(micros >> shift));
    withTime.insert(withTime.end(), {0, 0, 0});
    withTime.insert(withTime.end(), d.begin() + 12, d.end());  // ffmpeg uses no CSRC or extension
    sender.send(box.receiver->portB(), withTime);
  }
  const ReceiverStats s = box.finish(kFrames);
  EXPECT_EQ(s.pictures, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(s.latencySamples, static_cast<std::uint64_t>(kFrames));
  EXPECT_GT(s.latencyMaxMs, 0.0);
  EXPECT_LT(s.latencyMedianMs, 5000.0);  // one machine, one clock: no wild values
}

// One packet in the first group of pictures goes missing: the receiver counts it, asks for a
// key frame once (requests are at least the gap apart, here longer than any replay takes, even
// on a loaded machine), decodes nothing until the next key frame and everything from it on.
TEST_F(MediaReceiverTest, LossAsksForAKeyFrameAndWaitsForIt) {
  const std::vector<Datagram>& stream = ffmpegStream();
  ASSERT_GT(stream.size(), 20u);
  // A packet of the fifth picture, well before the second key frame at picture 25.
  std::size_t dropped = 0;
  std::set<std::uint32_t> pictures;
  for (std::size_t i = 0; i < stream.size() && pictures.size() < 5; ++i) {
    pictures.insert(timestampOf(stream[i]));
    dropped = i;
  }
  MediaReceiverOptions options;
  options.keyFrameRequestGap = 30s;
  Receiver box(options);
  ASSERT_EQ(box.started, 0);
  Sender().replay(box.receiver->portB(), stream, [&](std::size_t i) { return i == dropped; });
  const ReceiverStats s = box.finish(4 + 25);
  EXPECT_EQ(s.lost, 1u);
  EXPECT_EQ(s.keyFrameRequests, 1u);
  // A small picture travels in one packet: then its loss leaves no trace of it at all.
  const bool onePacketPicture = std::count_if(stream.begin(), stream.end(), [&](const Datagram& d) {
                                  return timestampOf(d) == timestampOf(stream[dropped]);
                                }) == 1;
  EXPECT_EQ(s.pictures + s.skippedUnits, static_cast<std::uint64_t>(kFrames - (onePacketPicture ? 1 : 0)));
  EXPECT_EQ(s.pictures, static_cast<std::uint64_t>(4 + 25));  // before the loss, and from picture 25 on
  EXPECT_EQ(s.decodeErrors, 0u);
  std::lock_guard<std::mutex> guard(box.lock);
  ASSERT_EQ(box.keyFrameReasons.size(), 1u);
  EXPECT_EQ(box.keyFrameReasons[0], "packets were lost");
}

// Datagrams from another address, a second stream from the client's own address while the
// first runs, garbage and an endless fragmented picture: all ignored or bounded, and the
// client's stream is decoded whole all the same.
TEST_F(MediaReceiverTest, IgnoresStrangersAndSurvivesAHostileSender) {
  const std::vector<Datagram>& stream = ffmpegStream();
  ASSERT_FALSE(stream.empty());
  MediaReceiverOptions options;
  options.maxAccessUnitBytes = 256 * 1024;
  Receiver box(options);
  ASSERT_EQ(box.started, 0);
  const std::uint16_t port = box.receiver->portB();
  Sender client;
  Sender stranger("127.0.0.2");
  Sender sameAddress;
  std::mt19937 random(42);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    client.send(port, stream[i]);
    stranger.send(port, stream[i]);
    if (i > 0) sameAddress.send(port, stream[i]);  // after the client's stream is taken
    Bytes garbage(random() % 1300);
    for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
    stranger.send(port, garbage);
    if (i % 20 == 19) std::this_thread::sleep_for(1ms);
  }
  ReceiverStats whole = box.finish(kFrames);
  // Every stranger's copy, every garbage datagram and all but the first of the second stream.
  EXPECT_EQ(whole.foreign, 3 * stream.size() - 1);
  whole.foreign = 0;
  expectWholeStream(whole, 320, 240);

  // A stream that announces one picture forever: FU-A fragments without an end.
  Receiver hostile(options);
  ASSERT_EQ(hostile.started, 0);
  Sender attacker;
  for (std::uint16_t seq = 0; seq < 1000; ++seq) {
    Bytes datagram(14 + 1100, 0x5A);  // 1100 bytes of fragment after the headers
    const Bytes head = {0x80, 0x60, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                        0, 0, 0, 1, 0, 0, 0, 9,                                   // timestamp 1, SSRC 9
                        0x7C, static_cast<std::uint8_t>(seq == 0 ? 0x81 : 0x01)};  // FU-A, start once
    std::copy(head.begin(), head.end(), datagram.begin());
    attacker.send(hostile.receiver->portB(), datagram);
    if (seq % 20 == 19) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(hostile.receiver->waitForPackets(1000, 10s));
  const ReceiverStats s = hostile.finish(0);
  EXPECT_EQ(s.oversizedUnits, 1u);
  EXPECT_EQ(s.pictures, 0u);
}

// The forwarded copy, described by the SDP file the receiver wrote, is played by ffmpeg's
// own RTP demuxer (what ffplay uses) to the last picture.
TEST_F(MediaReceiverTest, TheForwardedStreamPlaysFromItsSdpFile) {
  const std::vector<Datagram>& stream = ffmpegStream();
  ASSERT_FALSE(stream.empty());
  std::uint16_t playerPort = 0;
  {
    rawsock::UdpPeer spare;  // a free port number for the player, released before it starts
    playerPort = spare.port();
  }
  const std::string folder = temporaryFolder();
  MediaReceiverOptions options;
  options.forwardPort = playerPort;
  options.sdpPath = folder + "/forward.sdp";
  Receiver box(options);
  ASSERT_EQ(box.started, 0);
  std::ifstream sdp(options.sdpPath);
  std::stringstream text;
  text << sdp.rdbuf();
  EXPECT_NE(text.str().find("m=video " + std::to_string(playerPort) + " RTP/AVP 96\r\n"), std::string::npos);
  EXPECT_NE(text.str().find("a=rtpmap:96 H264/90000\r\n"), std::string::npos);

  const std::string log = folder + "/player.log";
  const pid_t player = fork();
  if (player == 0) {
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(output, 1);
    dup2(output, 2);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
           options.sdpPath.c_str(), "-frames:v", "20", "-f", "rawvideo", "-pix_fmt", "gray", "-y",
           (folder + "/played.y").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The player listens once its port shows in the kernel's table.
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, ":%04X ", playerPort);
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    std::ifstream table("/proc/net/udp");
    std::stringstream all;
    all << table.rdbuf();
    listening = all.str().find(std::string("0100007F") + hexPort) != std::string::npos ||
                all.str().find(std::string("00000000") + hexPort) != std::string::npos;
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening) << "the player never opened its port";
  Sender().replay(box.receiver->portB(), stream);
  ASSERT_TRUE(box.receiver->waitForPictures(kFrames, 10s));
  box.receiver->stop();
  // It ends by itself after 20 pictures (the demuxer holds the tail of a stream that stops, waiting for more); killed if it has not within 10 s.
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(player, &status, WNOHANG) == player;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  if (!ended) {
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player did not play 20 pictures";
  std::ifstream played(folder + "/played.y", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long>(played.tellg()), 20L * 320 * 240);
  std::ifstream logFile(log);
  std::stringstream errors;
  errors << logFile.rdbuf();
  EXPECT_EQ(errors.str(), "") << "the player reported errors";
  std::system(("rm -rf " + folder).c_str());
}

// ------------------------------------------------------------------ through the box

class BoxMedia : public MediaReceiverTest {
 protected:
  void SetUp() override {
    MediaReceiverTest::SetUp();
    if (IsSkipped()) return;
    boxemu::BoxOptions options;
    options.sessionPort = 0;
    options.discovery = false;
    options.sessionId = 7;
    box_ = std::make_unique<boxemu::BoxEmulator>(options);
    ASSERT_EQ(box_->start(), 0);
    peer_ = std::make_unique<rawsock::TcpPeer>(box_->sessionPort());
    ASSERT_TRUE(peer_->ok());
  }
  void loginAndSetup() {
    ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
    ASSERT_EQ(peer_->readExactly(160).size(), 160u);
    ASSERT_TRUE(peer_->sendAll(wirebytes::setupCallRqst(7, 1, wirebytes::sampleMediaDesp())));
    ASSERT_EQ(peer_->readExactly(1204).size(), 1204u);
  }
  std::unique_ptr<boxemu::BoxEmulator> box_;
  std::unique_ptr<rawsock::TcpPeer> peer_;
};

// Before a call nobody's stream is taken; once the client has set one up, its stream is, and
// a loss makes the box send IFrameRqst for that call over the session.
TEST_F(BoxMedia, TakesTheCallersStreamAndAsksItForAKeyFrameOnLoss) {
  const std::vector<Datagram>& stream = ffmpegStream();
  ASSERT_GT(stream.size(), 20u);
  ASSERT_NE(box_->mediaPortB(), 0);
  Sender client;
  client.replay(box_->mediaPortB(), stream);
  ASSERT_TRUE(box_->media()->waitForPackets(stream.size(), 10s));
  EXPECT_EQ(box_->media()->totals().pictures, 0u);
  EXPECT_EQ(box_->media()->totals().foreign, stream.size());

  loginAndSetup();
  client.replay(box_->mediaPortB(), stream, [](std::size_t i) { return i == 10; });
  EXPECT_EQ(peer_->readExactly(36), wirebytes::callBaseMessage(0x1500D, 7, 1));  // IFrameRqst [7:1]
  ASSERT_TRUE(box_->media()->waitForPictures(25, 10s));
  EXPECT_EQ(box_->media()->totals().lost, 1u);
  box_->stop();
  EXPECT_NE(box_->mediaSummary().find("1 key frame requests"), std::string::npos) << box_->mediaSummary();
}

TEST(BoxMediaPorts, AMediaPortInUseStopsTheStart) {
  rawsock::UdpPeer taken;
  boxemu::BoxOptions options;
  options.sessionPort = 0;
  options.discovery = false;
  options.mediaPortB = taken.port();
  boxemu::BoxEmulator box(options);
  EXPECT_EQ(box.start(), -EADDRINUSE);
  EXPECT_FALSE(box.running());
}

}  // namespace
