// The encoder plug-in's fragment scan on arbitrary pictures (the first input byte is the
// payload type), against the plain byte-by-byte scan the table is defined by: the same
// entries, each inside the picture and never an access unit delimiter.
#include <cstring>
#include <vector>

#include "FragmentScan.h"
#include "FuzzCheck.h"

namespace {

struct Entry {
  std::uint32_t offset;
  std::uint32_t length;
};

// Every start code that begins before the last five bytes opens a NAL unit at its header
// byte; the unit runs to the next start code, the last one to the end of the picture.
std::vector<Entry> plainScan(const std::uint8_t* b, std::uint32_t length) {
  std::vector<Entry> entries;
  bool open = false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i + 5 < length; ++i) {
    if (b[i] != 0 || b[i + 1] != 0) continue;
    std::uint32_t code = b[i + 2] == 1 ? 3 : (b[i + 2] == 0 && b[i + 3] == 1) ? 4 : 0;
    if (code == 0) continue;
    if (open) {
      if (entries.size() + 1 == hwencode::kMaxFragments) break;
      entries.push_back({start, i - start});
    }
    i += code;
    open = (b[i] & 0x1F) != 9;
    start = i;
  }
  if (open) entries.push_back({start, length - start});
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t payloadType = data[0];
  // The picture is copied so that a read past its end is caught by the sanitizer.
  std::vector<std::uint8_t> picture(data + 1, data + size);
  const auto length = static_cast<std::uint32_t>(picture.size());
  webrtc::FragmentTable table;
  hwencode::scanFragments(picture.data(), length, payloadType, table);
  const std::vector<Entry> expected = plainScan(picture.data(), length);
  FUZZ_CHECK(table.count == expected.size(), "as many entries as the plain scan finds");
  for (std::uint32_t n = 0; n < table.count; ++n) {
    FUZZ_CHECK(table.offsets[n] == expected[n].offset && table.lengths[n] == expected[n].length,
               "the entries of the plain scan");
    FUZZ_CHECK(table.offsets[n] + std::uint64_t{table.lengths[n]} <= length, "an entry lies inside the picture");
    FUZZ_CHECK(table.lengths[n] == 0 || (picture[table.offsets[n]] & 0x1F) != 9, "no access unit delimiter");
    FUZZ_CHECK(table.payloadTypes[n] == payloadType && table.timeDiffs[n] == 0, "payload type and time");
  }
  return 0;
}
