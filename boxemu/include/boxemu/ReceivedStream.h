#pragma once
// One box's reading of the client's media stream, datagram by datagram, without sockets or
// threads: the sender check, sequence numbers, reassembly, decoding, the key frame policy, the
// record file and the counts. The media receiver feeds it from its socket; the benchmark
// feeds it a recorded stream.
//
// Policy: a damaged access unit (loss inside it or just before it, a missing marker), a unit
// the decoder refuses or a picture decoded with concealed errors asks for a key frame, at
// most once per `keyFrameRequestGap`; after loss nothing is decoded until a complete unit
// with an IDR slice arrives, and a request is repeated (within the same gap) while waiting.
//
// Not thread-safe: one thread at a time (the receiver guards it with its lock).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "boxemu/H264Decoder.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/LatencyHistogram.h"
#include "boxemu/ReceiverStats.h"
#include "boxemu/SequenceTracker.h"

namespace boxemu {

class ReceivedStream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint8_t kPayloadType = 96;
  // A stream silent this long may be replaced by another from the same address.
  static constexpr std::chrono::milliseconds kTakeOverSilence{1000};

  struct Verdict {
    bool accepted = false;         // part of the client's stream (forward it)
    const char* keyFrameWhy = nullptr;  // set when a key frame should be asked for now
  };

  ReceivedStream(std::chrono::milliseconds keyFrameRequestGap, std::size_t maxAccessUnitBytes, int decoderThreads);
  ~ReceivedStream();
  ReceivedStream(const ReceivedStream&) = delete;
  ReceivedStream& operator=(const ReceivedStream&) = delete;

  bool decoderReady() const { return decoder_.ready(); }
  const std::string& decoderError() const { return decoder_.error(); }

  // Writes every decoded access unit, Annex B, to `path` from the next key frame on.
  // 0 or a negative errno.
  int record(const std::string& path);
  void closeRecord();

  // Only datagrams from `ip` (host order) are taken, as a new stream.
  void expectSender(std::uint32_t ip);

  // One datagram that reached the media port from fromIp:fromPort (host order) at `now`.
  Verdict onDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t fromIp, std::uint16_t fromPort,
                     Clock::time_point now);
  // A datagram on the port that carries nothing.
  void onOtherPort() { ++total_.otherPort; }
  // Delivers and decodes the open access unit (the end of the run).
  void finish(Clock::time_point now);

  // Since the start; the time covered runs from the first accepted packet to the last.
  ReceiverStats totals() const;
  // Cheap reads of two counts, for waiting on them.
  std::uint64_t pictures() const { return total_.pictures; }
  std::uint64_t datagrams() const { return total_.packets + total_.late + total_.foreign + total_.malformed; }
  // The counts since the previous call (or the start), and begins a new interval.
  ReceiverStats takeInterval(Clock::time_point now);

 private:
  void onAccessUnit(const AccessUnit& unit);
  void onPicture(const DecodedPicture& picture);
  void wantKeyFrame(const char* why);
  ReceiverStats withLatency(const ReceiverStats& counts, const LatencyHistogram& latency) const;
  void resetStream();

  const std::chrono::milliseconds keyFrameRequestGap_;
  H264Depacketizer depacketizer_;
  H264Decoder decoder_;
  SequenceTracker sequence_;

  std::optional<std::uint32_t> expectedIp_;
  bool latched_ = false;
  std::uint16_t sourcePort_ = 0;
  std::uint32_t ssrc_ = 0;
  Clock::time_point lastAccepted_{};
  Clock::time_point now_{};
  std::optional<Clock::time_point> firstAccepted_;
  std::optional<Clock::time_point> lastRequest_;
  const char* pendingRequest_ = nullptr;
  bool waitingForKeyFrame_ = true;

  // Capture times of the units in the decoder, by the tag they went in with.
  static constexpr std::size_t kInFlight = 64;
  struct InFlight {
    std::int64_t tag = -1;
    std::optional<std::int64_t> captureMicros;
  };
  InFlight inFlight_[kInFlight];
  std::int64_t nextTag_ = 0;
  std::optional<std::uint32_t> lastFrameNumber_;

  std::FILE* record_ = nullptr;
  ReceiverStats total_;
  ReceiverStats intervalStart_;  // the totals when the interval began
  Clock::time_point intervalBegan_{};
  LatencyHistogram totalLatency_;
  LatencyHistogram intervalLatency_;
};

}  // namespace boxemu
