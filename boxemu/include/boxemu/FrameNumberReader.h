#pragma once
// Reads the frame number that the sender's test pattern draws into the top row of every
// picture: 32 square cells, each W/64 pixels wide and high (W the picture's width, integer
// division), cell i at x = i*W/64, y = 0, white when bit (31 - i) of the number is 1 and
// black when it is 0. A cell reads as 1 when the mean luma of its central half is above 128.
//
// Real screen content rarely looks like that row, so a picture counts as carrying a number
// only when every cell's central half is plainly black or plainly white throughout, and not all
// cells alike: an empty black or white screen would read as 0 or 0xFFFFFFFF in every picture.
// (The pattern's own frame 0 is therefore not read, which costs the count one picture.) Where W is
// not a multiple of 64, "i*W/64" is read both ways (cells side by side at i*(W/64), or spread
// at (i*W)/64), since both are honest readings of it.
#include <cstdint>
#include <optional>

namespace boxemu {

constexpr int kFrameNumberCells = 32;

// The number in a luma plane of `width` x `height` (row `stride` bytes apart), or nothing when
// the row is not the pattern or the picture is too small to hold it (cells under 2 pixels).
std::optional<std::uint32_t> readFrameNumber(const std::uint8_t* luma, int stride, int width, int height);

}  // namespace boxemu
