#include "FragmentScan.h"

#include <cstring>

namespace hwencode {

namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kAccessUnitDelimiter = 9;
constexpr std::uint16_t kInitialEntries = 4;

void append(webrtc::FragmentTable& table, std::uint32_t& entries, std::uint32_t offset,
            std::uint32_t length, std::uint8_t payloadType) {
  if (entries >= table.count) table.grow(static_cast<std::uint16_t>(entries + 1));
  table.offsets[entries] = offset;
  table.lengths[entries] = length;
  table.timeDiffs[entries] = 0;
  table.payloadTypes[entries] = payloadType;
  ++entries;
}

}  // namespace

void scanFragments(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t payloadType,
                   webrtc::FragmentTable& table) {
  table.grow(kInitialEntries);
  std::uint32_t entries = 0;
  bool open = false;
  std::uint32_t start = 0;
  // Only positions i with i + 5 < length may begin a start code.
  const std::uint32_t searchEnd = length > 5 ? length - 5 : 0;
  std::uint32_t i = 0;
  while (i < searchEnd) {
    // Every start code begins with a zero byte: let memchr skip the bytes between them.
    const void* zero = std::memchr(bytes + i, 0, searchEnd - i);
    if (zero == nullptr) break;
    i = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - bytes);
    std::uint32_t codeLength = 0;
    if (bytes[i + 1] == 0) {
      if (bytes[i + 2] == 1)
        codeLength = 3;
      else if (bytes[i + 2] == 0 && bytes[i + 3] == 1)
        codeLength = 4;
    }
    if (codeLength != 0) {
      if (open) {
        // The last entry the table can take runs to the end of the picture.
        if (entries + 1 == kMaxFragments) break;
        append(table, entries, start, i - start, payloadType);
      }
      i += codeLength;
      open = (bytes[i] & kNalTypeMask) != kAccessUnitDelimiter;
      start = i;
    }
    ++i;
  }
  if (open) append(table, entries, start, length - start, payloadType);
  table.count = static_cast<std::uint16_t>(entries);
}

}  // namespace hwencode
