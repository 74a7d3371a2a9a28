#include "boxemu/FrameNumberReader.h"

namespace boxemu {

namespace {

// Luma a clean black or white cell stays on the right side of after encoding.
constexpr int kDarkestWhite = 160;
constexpr int kBrightestBlack = 96;

// Reads the row with cell i starting at i * step / 64 (step = width: the cells spread over
// the width as "i*W/64" reads in integer arithmetic; step = 64 * (width / 64): side by side).
std::optional<std::uint32_t> readCells(const std::uint8_t* luma, int stride, int width, long step) {
  const int cell = width / 64;
  const int quarter = cell / 4;
  const int inner = cell - 2 * quarter;  // the central half, at least one pixel
  std::uint32_t number = 0;
  for (int i = 0; i < kFrameNumberCells; ++i) {
    const long x0 = i * step / 64 + quarter;
    long sum = 0;
    int lowest = 255;
    int highest = 0;
    for (int y = quarter; y < quarter + inner; ++y) {
      const std::uint8_t* row = luma + static_cast<long>(y) * stride + x0;
      for (int x = 0; x < inner; ++x) {
        sum += row[x];
        lowest = row[x] < lowest ? row[x] : lowest;
        highest = row[x] > highest ? row[x] : highest;
      }
    }
    const bool white = sum > 128L * inner * inner;
    if (white ? lowest < kDarkestWhite : highest > kBrightestBlack) return std::nullopt;
    number = (number << 1) | (white ? 1u : 0u);
  }
  return number;
}

}  // namespace

std::optional<std::uint32_t> readFrameNumber(const std::uint8_t* luma, int stride, int width, int height) {
  if (luma == nullptr || width <= 0 || height <= 0 || stride < width) return std::nullopt;
  const int cell = width / 64;
  if (cell < 2 || cell > height) return std::nullopt;
  // The two readings of the layout differ only when the width is not a multiple of 64.
  const long sideBySide = 64L * cell;
  std::optional<std::uint32_t> number = readCells(luma, stride, width, sideBySide);
  if (!number && sideBySide != width) number = readCells(luma, stride, width, width);
  if (number && (*number == 0 || *number == 0xFFFFFFFFu)) return std::nullopt;  // a blank row
  return number;
}

}  // namespace boxemu
