/*
 * Rebuilds H.264 access units from RTP packets, each NAL unit behind a start code. push() opens a
 * unit at its first packet and closes it at the marker or at a new timestamp; finish() then passes
 * it to the sink with flags for what was seen or lost. unit_ holds the one unit being built, and
 * its bytes are valid only during the sink call. Packets must be pushed in sequence order, since
 * pieces are appended as they come.
 */
#include "boxemu/H264Depacketizer.h"

#include <algorithm>
#include <utility>

namespace boxemu {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;
constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::size_t kInitialCapacity = 256 * 1024;

}  // namespace

H264Depacketizer::H264Depacketizer(Sink sink, std::size_t maxAccessUnitBytes)
    : sink_(std::move(sink)), maxBytes_(maxAccessUnitBytes) {
  unit_.reserve(std::min(kInitialCapacity, maxBytes_));
}

// Drops the unit without telling the sink, unlike flush(), which delivers it as incomplete.
void H264Depacketizer::reset() {
  open_ = false;
  unit_.clear();
  fragmentOpen_ = false;
}

void H264Depacketizer::begin(const RtpPacket& packet) {
  open_ = true;
  timestamp_ = packet.timestamp;
  captureMicros_.reset();
  damaged_ = false;
  overflowed_ = false;
  keyFrame_ = sps_ = pps_ = false;
  fragmentOpen_ = false;
  unit_.clear();
}

void H264Depacketizer::finish(bool markerSeen) {
  if (!open_) return;
  if (fragmentOpen_) dropOpenFragment();
  AccessUnit unit;
  unit.data = unit_.data();
  unit.size = unit_.size();
  unit.rtpTimestamp = timestamp_;
  unit.captureMicros = captureMicros_;
  // Without the marker the last packets may be missing, so a unit closed by a new timestamp or
  // flush() never counts as complete.
  unit.complete = markerSeen && !damaged_;
  unit.keyFrame = keyFrame_;
  unit.parameterSets = sps_ && pps_;
  unit.oversized = overflowed_;
  open_ = false;
  if (sink_) sink_(unit);
  unit_.clear();
}

void H264Depacketizer::flush() { finish(false); }

void H264Depacketizer::dropOpenFragment() {
  // Cuts back to where the fragment's start code began, so the whole NAL units before it remain.
  unit_.resize(fragmentStart_);
  fragmentOpen_ = false;
  damaged_ = true;
}

bool H264Depacketizer::append(const std::uint8_t* data, std::size_t size) {
  if (overflowed_) return false;
  // Compares with the room left, which cannot wrap because unit_ never exceeds maxBytes_. With a
  // limit of 1000 and 990 held, 10 bytes fit and 11 overflow.
  if (size > maxBytes_ - unit_.size()) {
    overflowed_ = true;
    damaged_ = true;
    // Otherwise a later dropOpenFragment() would resize the emptied unit back up to
    // fragmentStart_, filling it with zeros.
    fragmentOpen_ = false;
    ++oversizedUnits_;
    unit_.clear();
    // Give the memory back too: the bound is on what is held, not only on what is used.
    unit_.shrink_to_fit();
    unit_.reserve(std::min(kInitialCapacity, maxBytes_));
    return false;
  }
  unit_.insert(unit_.end(), data, data + size);
  return true;
}

void H264Depacketizer::noteNalType(std::uint8_t type) {
  keyFrame_ = keyFrame_ || type == kNalIdr;
  sps_ = sps_ || type == kNalSps;
  pps_ = pps_ || type == kNalPps;
}

bool H264Depacketizer::appendNal(const std::uint8_t* nal, std::size_t size) {
  // If the start code fits but the NAL unit does not, append() has emptied the unit, so no lone
  // start code is left.
  if (!append(kStartCode, sizeof kStartCode) || !append(nal, size)) return false;
  noteNalType(nal[0] & 0x1F);
  return true;
}

void H264Depacketizer::push(const RtpPacket& packet, bool lossBefore) {
  // The marker of the previous picture never came; its unit goes out before this packet opens the
  // next.
  if (open_ && packet.timestamp != timestamp_) finish(false);
  if (!open_) {
    begin(packet);
    // Whatever went missing just before a new timestamp broke this picture or a whole one.
    if (lossBefore) damaged_ = true;
  } else if (lossBefore) {
    damaged_ = true;
    if (fragmentOpen_) dropOpenFragment();
  }
  if (!captureMicros_ && packet.captureMicros) captureMicros_ = packet.captureMicros;

  const std::uint8_t* payload = packet.payload;
  const std::size_t size = packet.payloadSize;
  if (size == 0 || payload == nullptr) {
    ++malformedPackets_;
  } else if (!overflowed_) {
    const std::uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      if (fragmentOpen_) dropOpenFragment();  // a fragmented unit that never ended
      appendNal(payload, size);
    } else if (type == kStapA) {
      if (fragmentOpen_) dropOpenFragment();
      // After the first byte come pairs of a 2-byte length and a NAL unit: with length 5 at offset
      // 1, the unit fills 3 to 7 and the next length is at 8.
      std::size_t at = 1;
      while (at < size) {
        if (size - at < 2) {
          ++malformedPackets_;
          damaged_ = true;
          break;
        }
        const std::size_t length = (std::size_t{payload[at]} << 8) | payload[at + 1];
        at += 2;
        if (length == 0 || length > size - at) {
          ++malformedPackets_;
          damaged_ = true;
          break;
        }
        if (!appendNal(payload + at, length)) break;
        at += length;
      }
    } else if (type == kFuA) {
      if (size < 2) {
        ++malformedPackets_;
        damaged_ = true;
      } else {
        const std::uint8_t fuHeader = payload[1];
        const bool start = (fuHeader & 0x80) != 0;
        const bool end = (fuHeader & 0x40) != 0;
        if (start) {
          if (fragmentOpen_) dropOpenFragment();
          fragmentStart_ = unit_.size();
          // The NAL header is not sent whole: its top three bits come from the first byte, its
          // type from the second. 0x7C and 0x85 give 0x60 | 0x05 = 0x65, an IDR slice.
          const std::uint8_t header = static_cast<std::uint8_t>((payload[0] & 0xE0) | (fuHeader & 0x1F));
          if (append(kStartCode, sizeof kStartCode) && append(&header, 1) && append(payload + 2, size - 2)) {
            fragmentType_ = header & 0x1F;
            fragmentOpen_ = !end;
            // The type is noted only once the last piece is in, so a fragment that gets dropped
            // never marks the unit as a key frame.
            if (end) noteNalType(fragmentType_);
          }
        } else if (!fragmentOpen_) {
          damaged_ = true;  // the start of this unit was lost: its pieces are useless
        } else if (append(payload + 2, size - 2) && end) {
          fragmentOpen_ = false;
          noteNalType(fragmentType_);
        }
      }
    } else {
      ++skippedPackets_;
    }
  }
  // Also reached after an overflow, so the sink still hears of that unit, empty and marked
  // oversized.
  if (packet.marker) finish(true);
}

}  // namespace boxemu
