#pragma once
// The box's end of the media stream, as the box's session side sees it. The media library
// (MediaReceiver.h) makes the real one; a build without a decoder for its system makes none,
// and a box that is asked to receive media there does not start (-ENOSYS).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "boxemu/ReceiverStats.h"

namespace boxemu {

struct MediaReceiverOptions {
  std::string recordPath;           // the Annex B file to write; empty: none
  std::uint16_t forwardPort = 0;    // forward accepted packets to 127.0.0.1:forwardPort; 0: no
  std::string sdpPath;              // with forwarding: an SDP file describing the forwarded stream
  std::chrono::milliseconds reportInterval{2000};
  std::chrono::milliseconds keyFrameRequestGap{500};
  std::size_t maxAccessUnitBytes = 8u << 20;
  int decoderThreads = 0;           // 0: libavcodec chooses
};

class MediaEndpoint {
 public:
  using LineSink = std::function<void(const std::string&)>;
  virtual ~MediaEndpoint() = default;

  // Binds both ports on `address` (0 picks a free one) and starts receiving. 0, or a negative
  // errno.
  virtual int start(const std::string& address, std::uint16_t portA, std::uint16_t portB) = 0;
  virtual void stop() = 0;
  virtual std::uint16_t portA() const = 0;
  virtual std::uint16_t portB() const = 0;

  // The client's IPv4 address (host order): from now on only its stream is taken.
  virtual void expectSender(std::uint32_t ip) = 0;

  virtual ReceiverStats totals() const = 0;
  virtual std::string summary() const = 0;
  virtual bool waitForPictures(std::uint64_t count, std::chrono::milliseconds timeout) const = 0;
  virtual bool waitForPackets(std::uint64_t count, std::chrono::milliseconds timeout) const = 0;
};

// The media receiver of this build (a MediaReceiver), or null where there is none.
std::unique_ptr<MediaEndpoint> makeMediaReceiver(MediaReceiverOptions options, MediaEndpoint::LineSink onReport,
                                                 MediaEndpoint::LineSink onKeyFrameWanted);

}  // namespace boxemu
