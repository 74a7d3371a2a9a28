/*
 * Renders receiver statistics as text for a log or terminal. formatInterval gives one line for a
 * reporting period and formatSummary several for the whole run, both built from the same helpers
 * for size, loss and latency. Neither result ends in a line break, so the caller adds its own.
 */
#include "boxemu/ReceiverStats.h"

#include <cstdio>

namespace boxemu {

namespace {

// `format` must consume exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string printf1(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string latencyText(const ReceiverStats& s) {
  if (s.latencySamples == 0) return "latency unknown (no capture times)";
  return "latency median " + printf1("%.1f", s.latencyMedianMs) + " ms p99 " + printf1("%.1f", s.latencyP99Ms) +
         " ms max " + printf1("%.1f", s.latencyMaxMs) + " ms";
}

std::string lossText(const ReceiverStats& s) {
  // packets counts arrivals only, so the lost ones are added to get the number sent: 95 arrived
  // and 5 lost reads "loss 5 of 100 packets".
  std::string text = "loss " + std::to_string(s.lost) + " of " + std::to_string(s.packets + s.lost) + " packets (" +
                     printf1("%.2f", s.lossPercent()) + "%)";
  if (s.late != 0) text += ", " + std::to_string(s.late) + " late";
  return text;
}

std::string sizeText(const ReceiverStats& s) {
  return s.width > 0 ? std::to_string(s.width) + "x" + std::to_string(s.height) : "no size yet";
}

}  // namespace

std::string formatInterval(const ReceiverStats& s) {
  std::string line = "media: " + std::to_string(s.pictures) + " pictures " + sizeText(s) + " " +
                     printf1("%.1f", s.framesPerSecond()) + " fps " + printf1("%.2f", s.bitsPerSecond() / 1e6) +
                     " Mbit/s " + lossText(s) + " " + latencyText(s);
  // Appended only when nonzero, which keeps the line of an undisturbed stream short.
  if (s.skippedUnits != 0) line += ", " + std::to_string(s.skippedUnits) + " not decoded (waiting for a key frame)";
  if (s.keyFrameRequests != 0) line += ", " + std::to_string(s.keyFrameRequests) + " key frame requests";
  return line;
}

std::string formatSummary(const ReceiverStats& s, std::uint16_t port) {
  // Without packets the rates and latencies mean nothing. The foreign and malformed counts are
  // given instead, because those datagrams were turned away before being counted as packets and
  // may explain the silence.
  if (s.packets == 0) {
    std::string line = "media summary: nothing arrived on port " + std::to_string(port);
    if (s.foreign != 0) line += " (" + std::to_string(s.foreign) + " datagrams from other senders ignored)";
    if (s.malformed != 0) line += " (" + std::to_string(s.malformed) + " datagrams that are not the stream)";
    return line;
  }
  // Bits per second divided by 1e6, so 2500000 is shown as 2.50 Mbit/s.
  std::string text = "media summary: " + std::to_string(s.pictures) + " pictures " + sizeText(s) + ", " +
                     printf1("%.1f", s.framesPerSecond()) + " fps over " + printf1("%.1f", s.seconds) + " s, " +
                     printf1("%.2f", s.bitsPerSecond() / 1e6) + " Mbit/s\n";
  text += "media summary: " + latencyText(s) + " (" + std::to_string(s.latencySamples) + " pictures with a capture time)\n";
  text += "media summary: " + lossText(s) + ", " + std::to_string(s.damagedUnits) + " damaged and " +
          std::to_string(s.skippedUnits) + " undecoded of " + std::to_string(s.accessUnits) + " access units, " +
          std::to_string(s.corruptPictures) + " pictures with concealed errors, " + std::to_string(s.decodeErrors) +
          " decode errors, " + std::to_string(s.keyFrameRequests) + " key frame requests\n";
  text += "media summary: test pattern frame numbers in " + std::to_string(s.numberedPictures) + " pictures, " +
          std::to_string(s.consecutiveNumbers) + " consecutive";
  // The line before was left without a line break, so this optional one brings its own in front.
  if (s.foreign != 0 || s.malformed != 0 || s.sequenceJumps != 0 || s.oversizedUnits != 0)
    text += "\nmedia summary: ignored " + std::to_string(s.foreign) + " datagrams from other senders and " +
            std::to_string(s.malformed) + " malformed ones; " + std::to_string(s.sequenceJumps) +
            " sequence jumps; " + std::to_string(s.oversizedUnits) + " oversized access units";
  return text;
}

}  // namespace boxemu
