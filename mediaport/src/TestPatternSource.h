#pragma once
// The moving test pattern, for when there is no display. Every picture differs from the one
// before (a bar sweeps across a fixed gradient) and carries its frame number in the top row:
// 32 square cells, each width/64 pixels wide and high, cell i at x = i*width/64; cell i is white
// when bit (31 - i) of the frame number is 1, else black. Frame numbers count pictures from 0
// at open().
#include <cstdint>
#include <vector>

#include "CaptureSource.h"

namespace media {

class TestPatternSource final : public CaptureSource {
 public:
  static constexpr int kDefaultWidth = 1920;
  static constexpr int kDefaultHeight = 1080;

  explicit TestPatternSource(int width = kDefaultWidth, int height = kDefaultHeight);

  int open(int screenIndex) override;
  int capture(CapturedPicture& picture) override;
  void close() override {}
  const char* name() const override { return "pattern"; }

 private:
  void paintBar(int column, bool restore);
  void paintFrameNumber(std::uint32_t number);

  int width_;
  int height_;
  int barWidth_;
  std::vector<std::uint8_t> background_;  // the fixed gradient, painted once
  std::vector<std::uint8_t> pixels_;      // the picture handed out, changed in place
  std::uint32_t frameNumber_ = 0;
  int barColumn_ = -1;
};

const CaptureBackend& testPatternBackend();

}  // namespace media
