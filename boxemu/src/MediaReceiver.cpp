#include "boxemu/MediaReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "BoxSockets.h"
#include "boxemu/ReceivedStream.h"
#include "boxemu/SdpFile.h"

namespace boxemu {

namespace {

// A key frame at 1080p is a few hundred packets sent in one burst; the default buffer of a
// UDP socket holds fewer.
constexpr int kReceiveBufferBytes = 8 << 20;
// Datagrams taken from the socket before the thread looks at its wake pipe and clock again.
constexpr int kBurst = 256;
// Larger than any datagram that fits a link; a longer one is cut and counted as malformed.
constexpr std::size_t kDatagramBuffer = 64 * 1024;

void enlargeReceiveBuffer(int fd) {
  // The forced form passes the system's limit where the process may; else the limit applies.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// The stream and the forwarding socket, owned by the receiver; only its thread feeds them.
class MediaReceiver::Stream {
 public:
  Stream(const MediaReceiverOptions& options)
      : reading(options.keyFrameRequestGap, options.maxAccessUnitBytes, options.decoderThreads) {}
  ReceivedStream reading;
  int forwardFd = -1;
  sockaddr_in forwardTo{};
};

MediaReceiver::MediaReceiver(MediaReceiverOptions options, LineSink onReport, LineSink onKeyFrameWanted)
    : options_(std::move(options)), onReport_(std::move(onReport)), onKeyFrameWanted_(std::move(onKeyFrameWanted)) {}

MediaReceiver::~MediaReceiver() { stop(); }

std::unique_ptr<MediaEndpoint> makeMediaReceiver(MediaReceiverOptions options, MediaEndpoint::LineSink onReport,
                                                 MediaEndpoint::LineSink onKeyFrameWanted) {
  return std::make_unique<MediaReceiver>(std::move(options), std::move(onReport), std::move(onKeyFrameWanted));
}

int MediaReceiver::start(const std::string& address, std::uint16_t portA, std::uint16_t portB) {
  if (thread_.joinable()) return -EALREADY;
  auto stream = std::make_unique<Stream>(options_);
  if (!stream->reading.decoderReady()) return -ENOSYS;
  std::uint16_t boundA = 0;
  std::uint16_t boundB = 0;
  int fdA = net::openUdp(address, portA, boundA);
  if (fdA < 0) return fdA;
  int fdB = net::openUdp(address, portB, boundB);
  if (fdB < 0) {
    closeFd(fdA);
    return fdB;
  }
  enlargeReceiveBuffer(fdB);
  int failure = 0;
  if (!options_.recordPath.empty()) failure = stream->reading.record(options_.recordPath);
  if (failure == 0 && options_.forwardPort != 0) {
    stream->forwardFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (stream->forwardFd < 0) failure = -errno;
    net::makeAddress("127.0.0.1", options_.forwardPort, stream->forwardTo);
    if (failure == 0 && !options_.sdpPath.empty())
      failure = writeTextFile(options_.sdpPath, forwardSdp(options_.forwardPort));
  }
  if (failure == 0 && pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) failure = -errno;
  if (failure != 0) {
    closeFd(fdA);
    closeFd(fdB);
    closeFd(stream->forwardFd);
    return failure;
  }
  fdA_ = fdA;
  fdB_ = fdB;
  portA_ = boundA;
  portB_ = boundB;
  stream_ = std::move(stream);
  stopping_ = false;
  thread_ = std::thread(&MediaReceiver::run, this);
  return 0;
}

void MediaReceiver::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const char byte = 1;
  const ssize_t written = write(wakeFds_[1], &byte, 1);
  (void)written;  // a full pipe already wakes the thread
  thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stream_->reading.finish(ReceivedStream::Clock::now());
    stream_->reading.closeRecord();
    closeFd(stream_->forwardFd);
  }
  changed_.notify_all();
  closeFd(fdA_);
  closeFd(fdB_);
  closeFd(wakeFds_[0]);
  closeFd(wakeFds_[1]);
}

void MediaReceiver::expectSender(std::uint32_t ip) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stream_) stream_->reading.expectSender(ip);
}

ReceiverStats MediaReceiver::totals() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stream_ ? stream_->reading.totals() : ReceiverStats{};
}

std::string MediaReceiver::summary() const { return formatSummary(totals(), portB_); }

bool MediaReceiver::waitForPictures(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return stream_ && stream_->reading.pictures() >= count; });
}

bool MediaReceiver::waitForPackets(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return stream_ && stream_->reading.datagrams() >= count; });
}

void MediaReceiver::run() {
  std::vector<std::uint8_t> buffer(kDatagramBuffer);
  auto nextReport = ReceivedStream::Clock::now() + options_.reportInterval;
  bool everArrived = false;
  while (!stopping_) {
    const auto untilReport = std::chrono::duration_cast<std::chrono::milliseconds>(nextReport - ReceivedStream::Clock::now());
    pollfd polled[3] = {{wakeFds_[0], POLLIN, 0}, {fdB_, POLLIN, 0}, {fdA_, POLLIN, 0}};
    const int ready = poll(polled, 3, static_cast<int>(std::max<long>(0, untilReport.count()) + 1));
    if (ready < 0 && errno != EINTR) break;
    if (stopping_) break;

    if (polled[2].revents & POLLIN) {
      // Bounded like the stream's port, so that a flood here cannot hold the thread.
      std::uint8_t scratch[64];
      for (int i = 0; i < kBurst && recv(fdA_, scratch, sizeof scratch, MSG_DONTWAIT) >= 0; ++i) {
        std::lock_guard<std::mutex> guard(lock_);
        stream_->reading.onOtherPort();
      }
    }
    if (polled[1].revents & POLLIN) {
      for (int i = 0; i < kBurst; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(fdB_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) break;  // drained (or an ICMP error report, which carries no data)
        const char* why = nullptr;
        {
          std::lock_guard<std::mutex> guard(lock_);
          const ReceivedStream::Verdict verdict =
              stream_->reading.onDatagram(buffer.data(), static_cast<std::size_t>(got), ntohl(from.sin_addr.s_addr),
                                          ntohs(from.sin_port), ReceivedStream::Clock::now());
          why = verdict.keyFrameWhy;
          if (verdict.accepted && stream_->forwardFd >= 0) {
            // Unchanged, and only to this machine; a refused forward (no player yet) is no failure.
            sendto(stream_->forwardFd, buffer.data(), static_cast<std::size_t>(got), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&stream_->forwardTo), sizeof stream_->forwardTo);
          }
          everArrived = everArrived || verdict.accepted;
        }
        changed_.notify_all();
        if (why != nullptr && onKeyFrameWanted_) onKeyFrameWanted_(why);
      }
    }
    const auto now = ReceivedStream::Clock::now();
    if (now >= nextReport) {
      ReceiverStats interval;
      {
        std::lock_guard<std::mutex> guard(lock_);
        interval = stream_->reading.takeInterval(now);
      }
      // Quiet until the stream begins; then every interval, including silent ones.
      if (everArrived && onReport_) onReport_(formatInterval(interval));
      nextReport = now + options_.reportInterval;
    }
  }
}

}  // namespace boxemu
