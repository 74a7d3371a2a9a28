#pragma once
// A receiver for the media tests: takes RTP on a loopback UDP port in a thread of its own, checks
// every packet's header, puts the pictures together again (single NAL units and FU-A) and hands
// them to libavcodec.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "H264Decoding.h"

namespace media_test {

struct ReceivedPicture {
  std::uint32_t rtpTimestamp = 0;
  std::uint32_t ssrc = 0;
  std::int64_t captureTimeUs = -1;  // from the first packet's extension; -1 when it had none
  bool complete = true;             // every packet arrived (no gap, marker seen)
  std::vector<std::uint8_t> annexB; // the access unit with start codes
  std::vector<std::uint8_t> nalTypes;
  bool idr() const;
};

class RtpReceiver {
 public:
  // Binds 127.0.0.1 on `port` (0: any free port).
  explicit RtpReceiver(std::uint16_t port = 0);
  ~RtpReceiver();
  RtpReceiver(const RtpReceiver&) = delete;
  RtpReceiver& operator=(const RtpReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  bool bound() const { return socket_ >= 0; }
  // Waits up to `seconds` until at least `count` complete pictures arrived.
  bool waitForPictures(std::size_t count, double seconds);
  std::vector<ReceivedPicture> pictures();
  std::size_t pictureCount();
  // What was wrong with any packet (bad version, payload type, size, extension, ...), "" if nothing.
  std::string faults();
  std::uint64_t packets() const { return packets_.load(); }
  // Forgets every picture so far, and the packets of a picture begun: whatever reached the
  // socket before the call is taken first, so that nothing sent before it shows up after it.
  void clear();

 private:
  void run();
  void take(const std::uint8_t* data, std::size_t size);
  // Returns once the thread has taken every datagram that reached the socket before the call
  // (an empty datagram of our own, queued behind them, comes out last); false after 10 s.
  bool drain();

  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> packets_{0};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable drained_;
  std::uint16_t awaitedMarkerPort_ = 0;  // the source port of drain()'s datagram, 0 when none
  std::vector<ReceivedPicture> done_;
  ReceivedPicture current_;
  bool haveCurrent_ = false;
  bool haveSequence_ = false;
  std::uint16_t nextSequence_ = 0;
  bool inFragment_ = false;
  std::string faults_;
};

// Decodes the complete pictures from the first IDR on; `error` gets what the decoder refused.
std::vector<hwencode_test::DecodedPicture> decodeFromFirstIdr(const std::vector<ReceivedPicture>& pictures,
                                                              std::string* error = nullptr);

// The peak signal-to-noise ratio of two luma planes of the same size, in dB.
double lumaPsnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace media_test
