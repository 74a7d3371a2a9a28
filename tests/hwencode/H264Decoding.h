#pragma once
// Decodes pictures with libavcodec's H.264 decoder, to check what the encoder produced.
#include <cstdint>
#include <string>
#include <vector>

namespace hwencode_test {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;  // width x height
  std::vector<std::uint8_t> u;  // (width/2) x (height/2)
  std::vector<std::uint8_t> v;
};

// Decodes each element (one access unit) in order; `error` says what went wrong, if anything.
std::vector<DecodedPicture> decodeH264(const std::vector<std::vector<std::uint8_t>>& pictures,
                                       std::string* error = nullptr);

}  // namespace hwencode_test
