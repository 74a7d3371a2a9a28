#pragma once
// The box's end of the media stream: it receives RTP/H.264 on the second offered port
// (portB; the first, portA, carries nothing and is only held so its number stays ours),
// checks the sequence numbers, reassembles the pictures, decodes them with libavcodec and
// reports what arrived. On loss, or a picture that cannot be decoded, it asks for a key frame
// (through `onKeyFrameWanted`, at most once per `keyFrameRequestGap`) and decodes nothing
// until one arrives, as a box's screen would freeze rather than show broken pictures.
//
// Only the client's stream is taken: datagrams from any address other than the one given to
// expectSender() are ignored, and of that address only one stream (source port and SSRC) at
// a time; another one takes over only after the current one has been silent for a second
// (a sender that restarted). Anyone on the network can send to an open UDP port; a box must
// not show or forward what a stranger sends.
//
// It can also write the decoded stream as an Annex B file (from the first key frame on), and
// forward every accepted packet unchanged to a UDP port on 127.0.0.1, described by an SDP
// file that ffplay opens, so that a person can watch the cast live.
//
// Threads: one thread of its own receives, decodes and calls both callbacks. The other
// operations may be called from any thread, except that start() and stop() must not run
// concurrently with each other.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "boxemu/MediaEndpoint.h"
#include "boxemu/ReceiverStats.h"

namespace boxemu {

class MediaReceiver : public MediaEndpoint {
 public:
  MediaReceiver(MediaReceiverOptions options, LineSink onReport, LineSink onKeyFrameWanted);
  ~MediaReceiver() override;  // stops
  MediaReceiver(const MediaReceiver&) = delete;
  MediaReceiver& operator=(const MediaReceiver&) = delete;

  // Binds both ports on `address` (0 picks a free one), opens the record and SDP files and
  // starts the thread. 0, or a negative errno (-EADDRINUSE, -EINVAL, a file's open error).
  int start(const std::string& address, std::uint16_t portA, std::uint16_t portB) override;
  // Ends the thread, delivers and decodes the last open picture, closes the files.
  void stop() override;
  std::uint16_t portA() const override { return portA_; }
  std::uint16_t portB() const override { return portB_; }

  // The client's IPv4 address (host order): from now on only its stream is taken, followed
  // from scratch (a new call). Any thread.
  void expectSender(std::uint32_t ip) override;

  // Counts since start; `summary` the end-of-run lines. Any thread.
  ReceiverStats totals() const override;
  std::string summary() const override;
  // Waits until `count` pictures have been decoded, or `timeout`; whether they were.
  bool waitForPictures(std::uint64_t count, std::chrono::milliseconds timeout) const override;
  // Waits until `count` datagrams reached the stream port (taken, ignored or malformed).
  bool waitForPackets(std::uint64_t count, std::chrono::milliseconds timeout) const override;

 private:
  class Stream;
  void run();

  const MediaReceiverOptions options_;
  const LineSink onReport_;
  const LineSink onKeyFrameWanted_;
  std::uint16_t portA_ = 0;
  std::uint16_t portB_ = 0;
  int fdA_ = -1;
  int fdB_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::unique_ptr<Stream> stream_;  // touched by the thread; its counters under lock_

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
};

}  // namespace boxemu
