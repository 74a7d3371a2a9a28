#pragma once
// Cuts a fuzz input into the chunks a stream reader receives, as a socket would deliver them.
// The input's first byte is the plan, the rest is the stream: the low four bits give the
// largest chunk, 2^n bytes (0: byte by byte; 15: the whole stream at once), the high four bits
// seed the sizes, each between 1 and that largest chunk.
#include <cstddef>
#include <cstdint>

namespace fuzzing {

class ChunkPlan {
 public:
  static constexpr std::uint8_t kWhole = 0x0F;
  static constexpr std::uint8_t kByteByByte = 0x00;

  ChunkPlan(const std::uint8_t* data, std::size_t size);

  // The next chunk in `chunk` and `length` (at least 1 byte); false when the stream is used up.
  bool next(const std::uint8_t*& chunk, std::size_t& length);

  const std::uint8_t* stream() const { return stream_; }
  std::size_t streamSize() const { return size_; }

 private:
  const std::uint8_t* stream_ = nullptr;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
  std::size_t largest_ = 1;
  std::uint32_t state_ = 1;
};

}  // namespace fuzzing
