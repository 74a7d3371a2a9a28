#pragma once
// What the encoder tests share: an I420 frame owned by the test, a sink that keeps copies of
// every picture, a trace function that records lines, standard-output capture, and the stand-in
// runtime's control block.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "H264Encoder.h"
#include "MfxStandIn.h"

namespace hwencode_test {

// The prefix of every trace line of the encoder, as the default function would print it.
constexpr const char* kLinePrefixPattern = R"(^\.\./src/IntelH264Encoder\([0-9]+\): )";

class TestFrame : public webrtc::VideoFrame {
 public:
  // Strides are the plane widths plus `padding` bytes.
  TestFrame(int width, int height, int padding = 0);
  // Every Y sample `y`, every U sample `u`, every V sample `v`.
  void fill(std::uint8_t y, std::uint8_t u, std::uint8_t v);
  // A moving diagonal gradient in Y (step `phase`) over flat chroma.
  void paint(int phase, std::uint8_t u = 96, std::uint8_t v = 160);
  void setTimestamp(std::uint32_t timestamp) { timestamp_ = timestamp; }
  void dropPlane(webrtc::PlaneType plane) { dropped_[plane] = true; }
  void setSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  std::uint8_t* plane(webrtc::PlaneType plane) { return planes_[plane].data(); }
  std::uint8_t sample(webrtc::PlaneType plane, int x, int y) const {
    return planes_[plane][static_cast<std::size_t>(y) * strides_[plane] + x];
  }

  const std::uint8_t* buffer(webrtc::PlaneType plane) const override;
  std::int32_t stride(webrtc::PlaneType plane) const override { return strides_[plane]; }
  std::int32_t width() const override { return width_; }
  std::int32_t height() const override { return height_; }
  std::uint32_t timestamp() const override { return timestamp_; }
  std::int64_t renderTimeMs() const override { return 0; }

 private:
  int width_;
  int height_;
  int strides_[3];
  int rows_[3];
  std::vector<std::uint8_t> planes_[3];
  bool dropped_[3] = {false, false, false};
  std::uint32_t timestamp_ = 0;
};

struct Fragment {
  std::uint32_t offset;
  std::uint32_t length;
  std::uint16_t timeDiff;
  std::uint8_t payloadType;
  std::uint8_t nalType;
};

// A copy of everything the sink was handed for one picture.
struct DeliveredPicture {
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* buffer;
  std::uint32_t length;
  std::uint32_t size;
  std::uint32_t timestamp;
  std::uint32_t encodedWidth;
  std::uint32_t encodedHeight;
  std::int64_t ntpTimeMs;
  std::int64_t captureTimeMs;
  webrtc::VideoFrameType frameType;
  bool completeFrame;
  const webrtc::CodecSpecificInfo* info;
  std::vector<Fragment> fragments;

  std::vector<std::uint8_t> nalTypes() const;
  bool isIdr() const;
};

class RecordingSink : public webrtc::EncodedSink {
 public:
  std::int32_t onEncoded(webrtc::EncodedPicture& picture, const webrtc::CodecSpecificInfo* info,
                         const webrtc::FragmentTable* fragments) override;
  std::vector<DeliveredPicture> pictures;
};

struct TraceLine {
  unsigned level;
  std::string text;
};

// Records the lines of the trace function installed with install() (a second recorder installed
// later takes the lines from then on; lines after the recorder's end are dropped).
class TraceRecorder {
 public:
  TraceRecorder() = default;
  ~TraceRecorder();
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;
  void install();
  void clear() { lines.clear(); }
  // Lines whose text, after the prefix, equals `text` (at `level`; any level when 0).
  std::vector<TraceLine> matching(const std::string& text, unsigned level = 0) const;
  std::vector<TraceLine> lines;
};

// Writes to file descriptor 1 made between start() and stop().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string stop();

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// The text of a line after its "../src/IntelH264Encoder(N): " prefix; the whole line when it
// lacks one.
std::string withoutPrefix(const std::string& line);

// The stand-in runtime's control block, from the library the dispatcher loads. The test holds
// the library for the whole process. Fails the test when the library is not on LD_LIBRARY_PATH.
MfxStandInControl& standIn();
void resetStandIn();

// The dispatcher's second place for libmfx-gen.so.1.2, tried when the one on LD_LIBRARY_PATH
// refuses a session. Tests that make the stand-in refuse need it absent.
constexpr const char* kSystemRuntime = "/usr/lib/x86_64-linux-gnu/libmfx-gen.so.1.2";
bool systemRuntimeInstalled();

webrtc::CodecSettings settingsFor(int width, int height, std::uint32_t maxKbps = 8000,
                                  int frameRate = 30, std::uint8_t payloadType = 96);

}  // namespace hwencode_test
