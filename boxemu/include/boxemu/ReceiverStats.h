#pragma once
// What the box's media receiver counted, over a report interval or the whole run, and the
// plain lines it prints from them.
#include <cstdint>
#include <string>

namespace boxemu {

struct ReceiverStats {
  double seconds = 0;  // the time the counts cover

  // Datagrams on the media port.
  std::uint64_t packets = 0;          // accepted RTP packets of the stream
  std::uint64_t bytes = 0;            // their datagram bytes
  std::uint64_t lost = 0;             // missing sequence numbers
  std::uint64_t late = 0;             // reordered or repeated, dropped
  std::uint64_t sequenceJumps = 0;    // a restarted sender
  std::uint64_t foreign = 0;          // not from the client's address or not its stream
  std::uint64_t malformed = 0;        // not RTP, bad header, wrong payload type, bad payload
  std::uint64_t otherPort = 0;        // arrived on the first media port, which carries nothing

  // Pictures.
  std::uint64_t accessUnits = 0;
  std::uint64_t damagedUnits = 0;     // loss inside or a missing marker
  std::uint64_t skippedUnits = 0;     // not decoded while waiting for a key frame
  std::uint64_t oversizedUnits = 0;
  std::uint64_t pictures = 0;         // decoded
  std::uint64_t corruptPictures = 0;  // decoded with concealed errors
  std::uint64_t decodeErrors = 0;     // units the decoder refused
  std::uint64_t keyFrameRequests = 0;
  int width = 0;
  int height = 0;

  // Latency from the capture time the sender embeds to the decoded picture.
  std::uint64_t latencySamples = 0;
  double latencyMedianMs = 0;
  double latencyP99Ms = 0;
  double latencyMaxMs = 0;

  // The frame number drawn by the sender's test pattern.
  std::uint64_t numberedPictures = 0;
  std::uint64_t consecutiveNumbers = 0;  // numbered one more than the picture before

  double framesPerSecond() const { return seconds > 0 ? static_cast<double>(pictures) / seconds : 0; }
  double bitsPerSecond() const { return seconds > 0 ? 8.0 * static_cast<double>(bytes) / seconds : 0; }
  double lossPercent() const {
    const double expected = static_cast<double>(packets + lost);
    return expected > 0 ? 100.0 * static_cast<double>(lost) / expected : 0;
  }
};

// "media: 120 pictures 1920x1080 59.9 fps 8.12 Mbit/s loss 0 (0.00%) latency median 14.1 ms
// p99 21.0 ms ..." for one report interval.
std::string formatInterval(const ReceiverStats& stats);
// The end-of-run report, several lines; `port` names the media port when nothing arrived.
std::string formatSummary(const ReceiverStats& stats, std::uint16_t port);

}  // namespace boxemu
