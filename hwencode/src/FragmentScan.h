#pragma once
// Splits an Annex B picture into the fragment table the host's sink receives.
#include <cstdint>

#include "H264Encoder.h"

namespace hwencode {

// The most entries a table can hold (its count is 16 bits wide).
constexpr std::uint32_t kMaxFragments = 65535;

// Fills `table` with the NAL units of bytes[0 .. length-1]: one entry per NAL unit from its header
// byte (after the 3- or 4-byte start code) up to the next start code or the end. Access unit
// delimiters are left out, bytes before the first start code belong to no entry, and a start code
// that begins in the last five bytes is not recognised. Every entry carries `payloadType` and a
// time difference of 0. A picture with more NAL units than the table can hold ends in one entry
// that runs to the end of the picture. The table must be empty; throws std::bad_alloc.
void scanFragments(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t payloadType,
                   webrtc::FragmentTable& table);

}  // namespace hwencode
