/*
 * Receives RTP on a thread of its own and rebuilds H.264 pictures for the tests to inspect or
 * decode. The thread's run() passes each non-empty datagram to take(), which grows current_ and
 * moves it to done_ at the marker, or earlier when packets are missing. Tests read copies of done_
 * and faults_ under lock_, the mutex that also guards the assembly state. clear() separates two
 * phases of a test by first draining the socket. The free functions at the end turn collected
 * pictures into decoded ones and compare their luma.
 */
#include "RtpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

namespace media_test {

namespace {

constexpr std::size_t kMaxDatagram = 1200;

std::uint16_t big16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t big32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Writes a four-byte start code before the NAL and records its type from the low five bits of the
// first byte, so data must hold at least one byte.
void appendNal(ReceivedPicture& picture, const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kStart[] = {0, 0, 0, 1};
  picture.annexB.insert(picture.annexB.end(), kStart, kStart + 4);
  picture.annexB.insert(picture.annexB.end(), data, data + size);
  picture.nalTypes.push_back(data[0] & 0x1f);
}

}  // namespace

bool ReceivedPicture::idr() const {
  for (std::uint8_t type : nalTypes)
    if (type == 5) return true;
  return false;
}

RtpReceiver::RtpReceiver(std::uint16_t port) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 8 * 1024 * 1024;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(socket_);
    socket_ = -1;
    return;
  }
  // With port 0 the kernel picks the number, so it is read back from the socket.
  socklen_t length = sizeof local;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  // Started last, once socket_ is final. A failed bind returns before this, leaving no thread to
  // join.
  thread_ = std::thread([this] { run(); });
}

RtpReceiver::~RtpReceiver() {
  stopping_ = true;
  // The poll timeout lets the thread notice stopping_ within about 50 ms. The socket is closed
  // only after the join, so the thread never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

void RtpReceiver::run() {
  // Large enough for any UDP datagram, so an oversized packet is reported with its true size
  // instead of being cut off.
  std::vector<std::uint8_t> buffer(65536);
  while (!stopping_) {
    pollfd waiting{socket_, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) continue;
    // An empty datagram is no RTP packet but may be drain()'s marker. Its source port is compared
    // so that a stray empty datagram does not end the wait.
    if (got == 0) {
      std::lock_guard<std::mutex> guard(lock_);
      if (awaitedMarkerPort_ != 0 && ntohs(from.sin_port) == awaitedMarkerPort_) {
        awaitedMarkerPort_ = 0;
        drained_.notify_all();
      }
      continue;
    }
    // Counted before parsing, so malformed packets are included and packets() can run slightly
    // ahead of the pictures.
    ++packets_;
    take(buffer.data(), static_cast<std::size_t>(got));
  }
}

void RtpReceiver::take(const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  auto fault = [this](const std::string& text) {
    // The limit is tested before appending, so the text stops growing soon after 2000 characters.
    if (faults_.size() < 2000) faults_ += text + "; ";
  };
  if (size > kMaxDatagram) fault("datagram of " + std::to_string(size) + " bytes");
  // Twelve bytes of fixed RTP header and at least one of payload. Faults that return drop the
  // packet without moving nextSequence_, so the next good packet then counts as following a gap.
  if (size < 13) return fault("short packet");
  if ((data[0] >> 6) != 2) return fault("version");
  // Mask 0x2f covers the padding bit and the CSRC count and leaves out the extension bit 0x10,
  // which is handled below.
  if ((data[0] & 0x2f) != 0) fault("padding or CSRC");
  if ((data[1] & 0x7f) != 96) fault("payload type");
  const bool marker = (data[1] & 0x80) != 0;
  const std::uint16_t sequence = big16(data + 2);
  const std::uint32_t timestamp = big32(data + 4);
  const std::uint32_t ssrc = big32(data + 8);
  std::size_t offset = 12;
  std::int64_t captureTime = -1;
  if ((data[0] & 0x10) != 0) {
    // Expects a one-byte-header extension of three words: 0x17 means id 1 with 8 data bytes, and
    // three zero bytes pad 1 + 8 to 12. With the 4-byte extension header that makes the 16 bytes
    // skipped.
    if (size < offset + 16 || big16(data + 12) != 0xBEDE || big16(data + 14) != 3 || data[16] != 0x17 ||
        data[25] != 0 || data[26] != 0 || data[27] != 0)
      return fault("extension");
    captureTime = static_cast<std::int64_t>(static_cast<std::uint64_t>(big32(data + 17)) << 32 | big32(data + 21));
    offset += 16;
  }
  const bool gap = haveSequence_ && sequence != nextSequence_;
  haveSequence_ = true;
  // The cast wraps the number, so 0 is expected after 65535.
  nextSequence_ = static_cast<std::uint16_t>(sequence + 1);
  // A gap inside a picture splits it in two: the part before it is closed here, and the rest opens
  // a new entry that lacks the capture time and so is incomplete as well.
  if (haveCurrent_ && (current_.rtpTimestamp != timestamp || gap)) {
    // A picture without its marker: kept as incomplete.
    current_.complete = false;
    done_.push_back(std::move(current_));
    haveCurrent_ = false;
  }
  if (!haveCurrent_) {
    current_ = ReceivedPicture{};
    current_.rtpTimestamp = timestamp;
    current_.ssrc = ssrc;
    current_.captureTimeUs = captureTime;
    haveCurrent_ = true;
    inFragment_ = false;
    if (captureTime < 0) current_.complete = false;  // the first packet of a picture carries the time
  } else if (captureTime >= 0) {
    fault("capture time on a later packet");
  }
  const std::uint8_t* payload = data + offset;
  const std::size_t length = size - offset;
  const std::uint8_t type = payload[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    // A whole NAL in the middle of a fragmented one means the fragment's end was lost.
    if (inFragment_) current_.complete = false;
    appendNal(current_, payload, length);
  } else if (type == 28 && length >= 2) {
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    if (start) {
      if (inFragment_) current_.complete = false;
      // Rebuilds the NAL header that FU-A splits up: the top three bits come from the first byte,
      // the type from the second. For 0x7c 0x85 this gives 0x60 | 0x05 = 0x65, an IDR slice.
      const std::uint8_t header = static_cast<std::uint8_t>((payload[0] & 0xe0) | (payload[1] & 0x1f));
      appendNal(current_, &header, 1);
      inFragment_ = true;
    } else if (!inFragment_) {
      current_.complete = false;
    }
    // Fragment data continues the NAL already begun, so no start code goes in between.
    current_.annexB.insert(current_.annexB.end(), payload + 2, payload + length);
    if (end) inFragment_ = false;
  } else {
    fault("NAL type " + std::to_string(type));
  }
  if (marker) {
    // The marker arrived while a fragment was still open, so its end is missing.
    if (inFragment_) current_.complete = false;
    done_.push_back(std::move(current_));
    haveCurrent_ = false;
  }
}

// Counts complete pictures since the last clear(), not since the call. The lock is released before
// each sleep so that the receiving thread can add more.
bool RtpReceiver::waitForPictures(std::size_t count, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::size_t complete = 0;
      for (const ReceivedPicture& picture : done_) complete += picture.complete ? 1 : 0;
      if (complete >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<ReceivedPicture> RtpReceiver::pictures() {
  std::lock_guard<std::mutex> guard(lock_);
  return done_;
}

// Includes incomplete pictures, unlike the count in waitForPictures().
std::size_t RtpReceiver::pictureCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return done_.size();
}

std::string RtpReceiver::faults() {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}

bool RtpReceiver::drain() {
  if (socket_ < 0) return true;
  const int marker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  bool drained = false;
  if (marker >= 0 && ::connect(marker, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(marker, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    // Held from before the send until wait_for releases it, so the thread cannot handle the marker
    // before its port is stored and the wait has begun.
    std::unique_lock<std::mutex> guard(lock_);
    awaitedMarkerPort_ = ntohs(local.sin_port);
    if (::send(marker, "", 0, 0) == 0) {
      drained = drained_.wait_for(guard, std::chrono::seconds(10), [this] { return awaitedMarkerPort_ == 0; });
    }
    // After a failed send or a timeout, a marker arriving late must not match any more.
    awaitedMarkerPort_ = 0;
  }
  if (marker >= 0) ::close(marker);
  return drained;
}

void RtpReceiver::clear() {
  // Must run before the lock is taken, because drain() locks the same non-recursive mutex.
  const bool drained = drain();
  std::lock_guard<std::mutex> guard(lock_);
  if (!drained) faults_ += "clear() could not wait for the packets before it; ";
  done_.clear();
  current_ = ReceivedPicture{};
  haveCurrent_ = false;
  inFragment_ = false;
  // The next packet may carry any sequence number without counting as a gap. Faults and the packet
  // count are kept.
  haveSequence_ = false;
}

std::vector<hwencode_test::DecodedPicture> decodeFromFirstIdr(const std::vector<ReceivedPicture>& pictures,
                                                              std::string* error) {
  std::vector<std::vector<std::uint8_t>> units;
  bool started = false;
  for (const ReceivedPicture& picture : pictures) {
    if (!picture.complete) continue;
    // Decoding has to begin at an IDR. Later incomplete pictures are left out, while those after
    // them still go to the decoder.
    if (!started && !picture.idr()) continue;
    started = true;
    units.push_back(picture.annexB);
  }
  return hwencode_test::decodeH264(units, error);
}

double lumaPsnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Planes that differ in size or are empty score 0, the worst result, instead of failing.
  if (a.size() != b.size() || a.empty()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double difference = static_cast<double>(a[i]) - b[i];
    squared += difference * difference;
  }
  const double mse = squared / static_cast<double>(a.size());
  // Identical planes would divide by zero, so they score 99. If every sample is off by 5, the mean
  // square is 25 and the result about 34.2 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace media_test
