/*
 * Derives a largest chunk and a generator state from the first byte, then hands out pointers into
 * the caller's buffer, which must outlive the plan.
 */
#include "ChunkPlan.h"

namespace fuzzing {

ChunkPlan::ChunkPlan(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  const unsigned exponent = data[0] & 0x0F;
  stream_ = data + 1;
  size_ = size - 1;
  largest_ = exponent == 15 ? size_ : std::size_t{1} << exponent;
  if (largest_ == 0) largest_ = 1;
  // None of the sixteen seeds gives 0, a state xorshift could never leave.
  state_ = 0x9E3779B9u ^ (static_cast<std::uint32_t>(data[0] >> 4) * 0x85EBCA6Bu);
}

bool ChunkPlan::next(const std::uint8_t*& chunk, std::size_t& length) {
  if (offset_ >= size_) return false;
  // xorshift32: cheap and the same on every machine.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  std::size_t want = largest_ == 1 ? 1 : 1 + state_ % largest_;
  const std::size_t left = size_ - offset_;
  // The last chunk takes only what remains.
  if (want > left) want = left;
  chunk = stream_ + offset_;
  length = want;
  offset_ += want;
  return true;
}

}  // namespace fuzzing
