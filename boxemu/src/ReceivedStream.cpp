/*
 * Turns the datagrams of one expected sender into decoded pictures and running statistics.
 * onDatagram filters by address, latches onto one port and SSRC, checks the sequence order and
 * pushes the packet into the depacketizer, which calls back into onAccessUnit; that records and
 * decodes the unit, and the decoder calls onPicture. These callbacks run inside the push, so a key
 * frame request raised deep in the chain can be returned in the same verdict. expectSender has to
 * come first, since without an address every datagram counts as foreign.
 */
#include "boxemu/ReceivedStream.h"

#include <time.h>

#include <cerrno>

#include "boxemu/FrameNumberReader.h"
#include "boxemu/RtpPacket.h"

namespace boxemu {

namespace {

// The capture times come from CLOCK_MONOTONIC of the sending process on this machine.
std::int64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double secondsBetween(ReceivedStream::Clock::time_point from, ReceivedStream::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Counters of `now` minus those of `then`; the size is the latest.
ReceiverStats difference(const ReceiverStats& now, const ReceiverStats& then) {
  // The copy also carries the seconds and latency fields of `now`; takeInterval overwrites those
  // afterwards.
  ReceiverStats d = now;
  d.packets -= then.packets;
  d.bytes -= then.bytes;
  d.lost -= then.lost;
  d.late -= then.late;
  d.sequenceJumps -= then.sequenceJumps;
  d.foreign -= then.foreign;
  d.malformed -= then.malformed;
  d.otherPort -= then.otherPort;
  d.accessUnits -= then.accessUnits;
  d.damagedUnits -= then.damagedUnits;
  d.skippedUnits -= then.skippedUnits;
  d.oversizedUnits -= then.oversizedUnits;
  d.pictures -= then.pictures;
  d.corruptPictures -= then.corruptPictures;
  d.decodeErrors -= then.decodeErrors;
  d.keyFrameRequests -= then.keyFrameRequests;
  d.numberedPictures -= then.numberedPictures;
  d.consecutiveNumbers -= then.consecutiveNumbers;
  return d;
}

}  // namespace

ReceivedStream::ReceivedStream(std::chrono::milliseconds keyFrameRequestGap, std::size_t maxAccessUnitBytes,
                               int decoderThreads)
    : keyFrameRequestGap_(keyFrameRequestGap),
      depacketizer_([this](const AccessUnit& unit) { onAccessUnit(unit); }, maxAccessUnitBytes),
      decoder_(decoderThreads) {
  intervalBegan_ = Clock::now();
}

ReceivedStream::~ReceivedStream() { closeRecord(); }

int ReceivedStream::record(const std::string& path) {
  closeRecord();
  // Truncates an existing file. On failure record_ stays null, which onAccessUnit takes as not
  // recording.
  record_ = std::fopen(path.c_str(), "wb");
  return record_ != nullptr ? 0 : -errno;
}

void ReceivedStream::closeRecord() {
  if (record_ != nullptr) std::fclose(record_);
  record_ = nullptr;
}

void ReceivedStream::expectSender(std::uint32_t ip) {
  expectedIp_ = ip;
  // The next well-formed packet from this address picks the port and SSRC, with no silence
  // required.
  latched_ = false;
  resetStream();
}

// Forgets what belongs to one stream but keeps the totals, which span all of them. Decoding
// resumes only at a key frame, and the first numbered picture has no predecessor to be consecutive
// to.
void ReceivedStream::resetStream() {
  depacketizer_.reset();
  sequence_.reset();
  waitingForKeyFrame_ = true;
  lastFrameNumber_.reset();
}

ReceivedStream::Verdict ReceivedStream::onDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t fromIp,
                                                   std::uint16_t fromPort, Clock::time_point now) {
  now_ = now;
  // Cleared for each datagram, so that the verdict reports only a request this one raised.
  pendingRequest_ = nullptr;
  Verdict verdict;
  if (!expectedIp_ || fromIp != *expectedIp_) {
    ++total_.foreign;
    return verdict;
  }
  RtpPacket packet;
  if (parseRtp(data, size, packet) != RtpError::None || packet.payloadType != kPayloadType) {
    ++total_.malformed;
    return verdict;
  }
  const bool sameSource = latched_ && fromPort == sourcePort_ && packet.ssrc == ssrc_;
  if (!sameSource) {
    // Another port or SSRC from the right address stays foreign until the latched stream has been
    // silent for kTakeOverSilence. Late packets count as a sign of life too, because lastAccepted_
    // is set before the order is checked.
    if (latched_ && now - lastAccepted_ < kTakeOverSilence) {
      ++total_.foreign;
      return verdict;
    }
    // The first stream of this call, or one that replaces a sender gone silent.
    if (latched_) depacketizer_.flush();
    latched_ = true;
    sourcePort_ = fromPort;
    ssrc_ = packet.ssrc;
    resetStream();
  }
  lastAccepted_ = now;
  if (!firstAccepted_) firstAccepted_ = now;
  verdict.accepted = true;

  const SequenceTracker::Verdict order = sequence_.accept(packet.sequence);
  if (order == SequenceTracker::Verdict::Late) {
    ++total_.late;
    return verdict;
  }
  ++total_.packets;
  total_.bytes += size;
  // Counted here rather than read from the tracker, which starts again with every stream.
  if (order == SequenceTracker::Verdict::Gap) total_.lost += sequence_.lastGap();
  if (order == SequenceTracker::Verdict::Jump) ++total_.sequenceJumps;
  const bool lossBefore = order == SequenceTracker::Verdict::Gap || order == SequenceTracker::Verdict::Jump;

  // The depacketizer's count keeps running, so only its growth during this push is added: from 3
  // to 4 adds 1.
  const std::uint64_t malformedBefore = depacketizer_.malformedPackets();
  depacketizer_.push(packet, lossBefore);
  total_.malformed += depacketizer_.malformedPackets() - malformedBefore;
  verdict.keyFrameWhy = pendingRequest_;
  return verdict;
}

void ReceivedStream::finish(Clock::time_point now) {
  // Set before the flush, which may deliver a last unit whose key frame request is timed by now_.
  // That unit also enters the totals, so read them after this call.
  now_ = now;
  depacketizer_.flush();
  if (record_ != nullptr) std::fflush(record_);
}

void ReceivedStream::wantKeyFrame(const char* why) {
  // A request inside the gap is dropped, not postponed. With a gap of 500 ms, one at 0 passes, one
  // at 300 is dropped and one at 500 passes; while units are still being skipped, each of them
  // asks again.
  if (lastRequest_ && now_ - *lastRequest_ < keyFrameRequestGap_) return;
  lastRequest_ = now_;
  ++total_.keyFrameRequests;
  pendingRequest_ = why;
}

void ReceivedStream::onAccessUnit(const AccessUnit& unit) {
  ++total_.accessUnits;
  if (unit.oversized) ++total_.oversizedUnits;
  if (!unit.complete) {
    ++total_.damagedUnits;
    waitingForKeyFrame_ = true;
  }
  // A damaged unit has just closed this gate and is itself skipped here. Only a complete key frame
  // opens it again, since the pictures in between refer to data the decoder never got.
  if (waitingForKeyFrame_) {
    if (!(unit.complete && unit.keyFrame)) {
      ++total_.skippedUnits;
      wantKeyFrame(unit.complete ? "the stream has not sent a key frame yet" : "packets were lost");
      return;
    }
    waitingForKeyFrame_ = false;
  }
  if (record_ != nullptr) std::fwrite(unit.data, 1, unit.size, record_);
  const std::int64_t tag = nextTag_++;
  // The decoder may hand out a picture during a later decode call, so the capture time waits in a
  // ring under the unit's tag. Tags t and t + kInFlight share a slot, and the newer one overwrites
  // the older.
  InFlight& slot = inFlight_[static_cast<std::size_t>(tag) % kInFlight];
  slot.tag = tag;
  slot.captureMicros = unit.captureMicros;
  const int decoded = decoder_.decode(unit.data, unit.size, tag, [this](const DecodedPicture& p) { onPicture(p); });
  if (decoded < 0) {
    ++total_.decodeErrors;
    waitingForKeyFrame_ = true;
    wantKeyFrame("a picture could not be decoded");
  }
}

void ReceivedStream::onPicture(const DecodedPicture& picture) {
  ++total_.pictures;
  total_.width = picture.width;
  total_.height = picture.height;
  if (picture.corrupt) {
    ++total_.corruptPictures;
    wantKeyFrame("a picture was decoded with errors");
  }
  const InFlight& slot = inFlight_[static_cast<std::size_t>(picture.tag) % kInFlight];
  // A slot reused by a newer unit carries another tag; its capture time would give a false
  // latency, so such a picture adds no sample.
  if (picture.tag >= 0 && slot.tag == picture.tag && slot.captureMicros) {
    const std::int64_t latency = monotonicMicros() - *slot.captureMicros;
    totalLatency_.add(latency);
    intervalLatency_.add(latency);
  }
  const std::optional<std::uint32_t> number =
      readFrameNumber(picture.luma, picture.lumaStride, picture.width, picture.height);
  if (number) {
    ++total_.numberedPictures;
    if (lastFrameNumber_ && *number == *lastFrameNumber_ + 1) ++total_.consecutiveNumbers;
  }
  // An unreadable number clears the memory as well: 7, 8, none, 10 counts one consecutive pair,
  // not two.
  lastFrameNumber_ = number;
}

ReceiverStats ReceivedStream::withLatency(const ReceiverStats& counts, const LatencyHistogram& latency) const {
  ReceiverStats s = counts;
  s.latencySamples = latency.count();
  s.latencyMedianMs = latency.percentileMillis(0.5);
  s.latencyP99Ms = latency.percentileMillis(0.99);
  s.latencyMaxMs = latency.maxMillis();
  return s;
}

ReceiverStats ReceivedStream::totals() const {
  ReceiverStats s = withLatency(total_, totalLatency_);
  // Ends at the last accepted packet rather than at the time of the call, so silence after the
  // stream does not lower the averages.
  s.seconds = firstAccepted_ ? secondsBetween(*firstAccepted_, lastAccepted_) : 0;
  return s;
}

// Reading an interval also ends it: the counters, start time and latency samples begin anew at
// `now`, so two readers would split the figures between them.
ReceiverStats ReceivedStream::takeInterval(Clock::time_point now) {
  ReceiverStats s = withLatency(difference(total_, intervalStart_), intervalLatency_);
  s.seconds = secondsBetween(intervalBegan_, now);
  intervalStart_ = total_;
  intervalBegan_ = now;
  intervalLatency_.clear();
  return s;
}

}  // namespace boxemu
