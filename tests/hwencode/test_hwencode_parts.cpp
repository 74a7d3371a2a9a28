// The pieces the plug-in is built from, tested directly: the fragment table scan against literal
// Annex B bytes, the table's growing operation, the conversion into the NV12 surface, and the
// default trace function on standard output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "FragmentScan.h"
#include "FrameConversion.h"
#include "PluginTrace.h"

namespace {

using hwencode_test::StdoutCapture;
using hwencode_test::TestFrame;

using Bytes = std::vector<std::uint8_t>;

// One row of a FragmentTable, held as a pair so that a whole table can be compared with a literal
// list. The offset is that of the NAL header byte behind a start code, and the length counts from
// that byte up to the next start code or the end of the picture. {10, 9} therefore covers bytes 10
// to 18.
struct Entry {
  std::uint32_t offset;
  std::uint32_t length;
  bool operator==(const Entry& other) const {
    return offset == other.offset && length == other.length;
  }
};

// gtest finds this through the namespace of Entry, so a failed comparison shows readable pairs
// instead of raw object bytes.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << "{" << entry.offset << ", " << entry.length << "}";
}

// Runs the scan and copies the rows out, since the table is gone on return. The payload type and
// time difference of the rows are checked here, which leaves only offsets and lengths to the
// tests. The checks are EXPECT, because gtest's ASSERT macros do not compile in a function that
// returns a value.
std::vector<Entry> scan(const Bytes& bytes, std::uint8_t payloadType = 96) {
  webrtc::FragmentTable table;
  hwencode::scanFragments(bytes.data(), static_cast<std::uint32_t>(bytes.size()), payloadType,
                          table);
  std::vector<Entry> entries;
  for (std::uint16_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(table.payloadTypes[i], payloadType) << "entry " << i;
    EXPECT_EQ(table.timeDiffs[i], 0) << "entry " << i;
    entries.push_back({table.offsets[i], table.lengths[i]});
  }
  return entries;
}

// ---- fragment table scan --------------------------------------------------------------------

TEST(HwEncodeFragmentScan, AccessUnitDelimiterSpsPpsIdrGiveThreeEntriesAtTheHeaderBytes) {
  // The delimiter at 0 yields no entry, so the SPS comes first. It ends where the next start code
  // begins, 19 - 10 = 9 bytes. Nothing follows the IDR, which runs to the end of the picture, 38 -
  // 31 = 7 bytes.
  const Bytes picture = {
      0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,                          //  0: AUD
      0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01,  //  6: SPS, header at 10
      0x40, 0x16, 0xE8,                                            //     9 bytes
      0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80,              // 19: PPS, header at 23
      0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF,  // 27: IDR, header at 31,
      0x4A,                                                        //     a lone 00 inside
  };
  ASSERT_EQ(picture.size(), 38u);
  EXPECT_EQ(scan(picture), (std::vector<Entry>{{10, 9}, {23, 4}, {31, 7}}));
}

TEST(HwEncodeFragmentScan, ThreeByteStartCodesAndLeadingBytesThatBelongToNoEntry) {
  // The codes begin at 2 and 10. The first entry stops at the second code, 10 - 5 = 5 bytes, and
  // the second takes the rest, 19 - 13 = 6.
  const Bytes picture = {
      0xAB, 0xCD,                                            // before any start code
      0x00, 0x00, 0x01, 0x41, 0x11, 0x22, 0x33, 0x44,        //  2: slice, header at 5
      0x00, 0x00, 0x01, 0x41, 0x55, 0x66, 0x77, 0x88, 0x99,  // 10: slice, header at 13
  };
  EXPECT_EQ(scan(picture), (std::vector<Entry>{{5, 5}, {13, 6}}));
}

TEST(HwEncodeFragmentScan, DelimiterInTheMiddleClosesTheEntryBeforeItAndIsNotListed) {
  // The NAL type is the low five bits of the header: 0x29 & 0x1F is 9, a delimiter, although the
  // whole byte is not 0x09. Its start code at 5 still ends the SPS, 5 - 3 = 2 bytes, or the
  // delimiter would be sent as the tail of the SPS.
  const Bytes picture = {
      0x00, 0x00, 0x01, 0x67, 0xAA,                    // SPS, header at 3
      0x00, 0x00, 0x01, 0x29, 0xF0,                    // AUD with nal_ref_idc bits set
      0x00, 0x00, 0x01, 0x41, 0xBB, 0xCC, 0xDD, 0xEE,  // slice, header at 13
  };
  EXPECT_EQ(scan(picture), (std::vector<Entry>{{3, 2}, {13, 5}}));
}

TEST(HwEncodeFragmentScan, PicturesOfFiveBytesOrFewerGiveAnEmptyTable) {
  // Several of these hold a complete start code and a header byte, so it is the size that keeps
  // the table empty, not a missing code.
  const std::vector<Bytes> pictures = {
      {},
      {0x00},
      {0x00, 0x00, 0x01},
      {0x00, 0x00, 0x01, 0x65},
      {0x00, 0x00, 0x00, 0x01, 0x65},
      {0x00, 0x00, 0x01, 0x65, 0x88},
  };
  for (const Bytes& picture : pictures)
    EXPECT_TRUE(scan(picture).empty()) << picture.size() << " bytes";
  // Six bytes are the least that carry an entry.
  EXPECT_EQ(scan({0x00, 0x00, 0x01, 0x65, 0x88, 0x99}), (std::vector<Entry>{{3, 3}}));
}

TEST(HwEncodeFragmentScan, StartCodeBeginningInTheLastFiveBytesIsNotRecognised) {
  // With 11 bytes the last five begin at 6, exactly where the second code stands. It is taken as
  // payload and the first entry swallows it: 11 - 3 = 8 bytes.
  const Bytes picture = {0x00, 0x00, 0x01, 0x65, 0xAA, 0xBB,  //
                         0x00, 0x00, 0x01, 0x41, 0xCC};       // begins at 6 of 11
  EXPECT_EQ(scan(picture), (std::vector<Entry>{{3, 8}}));
  Bytes longer = picture;
  // One more byte moves the last five to 7, so the code at 6 counts again and splits the picture
  // into two entries of three bytes.
  longer.push_back(0xDD);  // now it begins at 6 of 12
  EXPECT_EQ(scan(longer), (std::vector<Entry>{{3, 3}, {9, 3}}));
}

// The run of zeros covers bytes 5 to 8. The code takes 6 to 9, so the zero at 5 stays with the
// first entry, which is 6 - 3 = 3 bytes long, and the second header is at 10.
TEST(HwEncodeFragmentScan, ZeroRunsBeforeAStartCodeEndTheEntryAtTheCode) {
  // 00 00 00 00 01: the four-byte code is the last four of the run.
  const Bytes picture = {0x00, 0x00, 0x01, 0x41, 0x77, 0x00,  //
                         0x00, 0x00, 0x00, 0x01, 0x41, 0x88, 0x99, 0x11, 0x22, 0x33};
  EXPECT_EQ(scan(picture), (std::vector<Entry>{{3, 3}, {10, 6}}));
}

TEST(HwEncodeFragmentScan, TableGrowsBeyondFourEntriesKeepingTheFirst) {
  Bytes picture;
  std::vector<Entry> expected;
  for (std::uint8_t unit = 0; unit < 7; ++unit) {
    // Taken before the insert, while the size is still the position of this unit's start code.
    // Units are seven bytes long, so the headers fall at 3, 10, 17 and so on.
    const std::uint32_t header = static_cast<std::uint32_t>(picture.size()) + 3;
    picture.insert(picture.end(), {0x00, 0x00, 0x01, 0x41, static_cast<std::uint8_t>(0x10 + unit),
                                   0x20, 0x30});
    expected.push_back({header, 4});
  }
  // A payload type other than the default shows that the caller's value reaches the rows,
  // including those added when the table grows.
  EXPECT_EQ(scan(picture, 111), expected);
}

TEST(HwEncodeFragmentScan, MoreUnitsThanTheTableHoldsEndInOneEntryToTheEnd) {
  // Ten units too many, with nothing but a header byte behind their start codes, so that header n
  // lies at 4n + 3.
  constexpr std::uint32_t kUnits = hwencode::kMaxFragments + 10;
  Bytes picture;
  picture.reserve(kUnits * 4);
  for (std::uint32_t unit = 0; unit < kUnits; ++unit)
    picture.insert(picture.end(), {0x00, 0x00, 0x01, 0x41});
  webrtc::FragmentTable table;
  hwencode::scanFragments(picture.data(), static_cast<std::uint32_t>(picture.size()), 96, table);
  ASSERT_EQ(table.count, hwencode::kMaxFragments);
  EXPECT_EQ(table.offsets[0], 3u);
  EXPECT_EQ(table.lengths[0], 1u);
  // The last row absorbs what no longer fits: its own header byte and the ten surplus units of
  // four bytes, 41 bytes in all. No byte of the picture is lost by the limit.
  const std::uint32_t last = hwencode::kMaxFragments - 1;
  EXPECT_EQ(table.offsets[last], last * 4 + 3);
  EXPECT_EQ(table.offsets[last] + table.lengths[last], picture.size());
}

// The four arrays of the table must move together when it grows. Distinct value ranges for them
// reveal an array that was skipped or copied into another.
TEST(HwEncodeFragmentTable, GrowKeepsEntriesZeroFillsTheTailAndNeverShrinks) {
  webrtc::FragmentTable table;
  table.grow(2);
  ASSERT_EQ(table.count, 2);
  for (int i = 0; i < 2; ++i) {
    table.offsets[i] = 100u + i;
    table.lengths[i] = 200u + i;
    table.timeDiffs[i] = static_cast<std::uint16_t>(300 + i);
    table.payloadTypes[i] = static_cast<std::uint8_t>(40 + i);
  }
  table.grow(5);
  ASSERT_EQ(table.count, 5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(table.offsets[i], 100u + i);
    EXPECT_EQ(table.lengths[i], 200u + i);
    EXPECT_EQ(table.timeDiffs[i], 300 + i);
    EXPECT_EQ(table.payloadTypes[i], 40 + i);
  }
  // Rows gained by growing start at zero, so a caller can rely on fields it has not set yet.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(table.offsets[i], 0u);
    EXPECT_EQ(table.lengths[i], 0u);
    EXPECT_EQ(table.timeDiffs[i], 0);
    EXPECT_EQ(table.payloadTypes[i], 0);
  }
  // Asking for fewer rows than there are must change neither the count nor the array, so pointers
  // taken earlier stay usable.
  std::uint32_t* offsets = table.offsets;
  table.grow(3);
  EXPECT_EQ(table.count, 5);
  EXPECT_EQ(table.offsets, offsets);
}

// ---- conversion into the surface -------------------------------------------------------------

constexpr std::uint8_t kUntouched = 0xEE;
// Bytes in front of and behind the planes that keep the fill value, so that a write past either
// end shows up instead of hitting foreign memory.
constexpr std::size_t kGuard = 256;

// A 64 x 64 NV12 surface with a crop, inside a buffer with guard bytes on both sides.
class SurfaceBuffer {
 public:
  // Lays out NV12 without padding: the Y rows, then half as many rows of interleaved U and V, with
  // V one byte behind U. For 64 x 64 that is 4096 + 2048 bytes between the guards, and UV starts
  // 4096 bytes after Y. The surface points into bytes_, which must not be resized afterwards, and
  // a copy of this object would still point into the original's buffer.
  SurfaceBuffer(mfxU16 cropW, mfxU16 cropH, mfxU16 width = 64, mfxU16 height = 64)
      : width_(width), height_(height),
        bytes_(kGuard + std::size_t{width} * height * 3 / 2 + kGuard, kUntouched) {
    surface_.Info.FourCC = MFX_FOURCC_NV12;
    surface_.Info.Width = width;
    surface_.Info.Height = height;
    surface_.Info.CropW = cropW;
    surface_.Info.CropH = cropH;
    surface_.Data.Pitch = width;
    surface_.Data.Y = bytes_.data() + kGuard;
    surface_.Data.UV = surface_.Data.Y + std::size_t{width} * height;
    surface_.Data.V = surface_.Data.UV + 1;
  }
  mfxFrameSurface1& surface() { return surface_; }
  std::uint8_t y(int x, int row) const { return at(surface_.Data.Y, x, row); }
  std::uint8_t uv(int x, int row) const { return at(surface_.Data.UV, x, row); }
  // Covers planes and guards alike, for conversions that must not write at all.
  bool untouched() const {
    for (std::uint8_t byte : bytes_)
      if (byte != kUntouched) return false;
    return true;
  }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kUntouched || bytes_[bytes_.size() - 1 - i] != kUntouched) return false;
    return true;
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // Works for both planes because the pitch equals the width, and a row of U and V pairs takes as
  // many bytes as a row of Y.
  std::uint8_t at(const std::uint8_t* plane, int x, int row) const {
    return plane[static_cast<std::size_t>(row) * width_ + x];
  }
  int width_;
  int height_;
  std::vector<std::uint8_t> bytes_;
  mfxFrameSurface1 surface_{};
};

// Keeps the value ranges apart: Y gives 0 to 199, U 10 to 59 and V 100 to 149. U and V cannot be
// confused, and none of them reaches kUntouched, 238, so a written sample never looks like an
// unwritten one.
void paintDistinct(TestFrame& frame) {
  for (int row = 0; row < frame.height(); ++row)
    for (int x = 0; x < frame.width(); ++x)
      frame.plane(webrtc::kYPlane)[row * frame.stride(webrtc::kYPlane) + x] =
          static_cast<std::uint8_t>((x * 7 + row * 3) % 200);
  // Chroma sizes round up, so an odd frame of 21 x 11 has planes of 11 x 6 samples.
  for (int row = 0; row < (frame.height() + 1) / 2; ++row)
    for (int x = 0; x < (frame.width() + 1) / 2; ++x) {
      frame.plane(webrtc::kUPlane)[row * frame.stride(webrtc::kUPlane) + x] =
          static_cast<std::uint8_t>(10 + (x + row) % 50);
      frame.plane(webrtc::kVPlane)[row * frame.stride(webrtc::kVPlane) + x] =
          static_cast<std::uint8_t>(100 + (x * 2 + row) % 50);
    }
}

// The converted size is the smallest of frame, crop and surface in each direction. A frame 100
// wide with a crop of 90 on a surface of 64 gives 64.
struct ConversionCase {
  const char* what;
  int frameWidth, frameHeight;
  mfxU16 cropW, cropH, surfaceWidth;
  int convertedWidth, convertedHeight;
};

// gtest calls this to show the parameter, which would otherwise be printed as bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.what; }

class HwEncodeConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(HwEncodeConversion, WritesOnlyTheFramePartInsideThePicture) {
  const ConversionCase& c = GetParam();
  TestFrame frame(c.frameWidth, c.frameHeight, 3);
  paintDistinct(frame);
  SurfaceBuffer buffer(c.cropW, c.cropH, c.surfaceWidth);
  // Must stop the test on failure, as the comparisons below assume a finished conversion.
  ASSERT_TRUE(hwencode::convertIntoSurface(frame, buffer.surface()));
  EXPECT_TRUE(buffer.guardsIntact());
  for (int row = 0; row < buffer.height(); ++row)
    for (int x = 0; x < buffer.width(); ++x) {
      // The loops visit the whole surface, not just the picture, so a sample written right of or
      // below the converted part fails as well.
      const bool inside = x < c.convertedWidth && row < c.convertedHeight;
      ASSERT_EQ(buffer.y(x, row), inside ? frame.sample(webrtc::kYPlane, x, row) : kUntouched)
          << "Y at " << x << "," << row;
    }
  // An odd luma size still needs its last chroma pair: 41 x 31 converts 21 x 16 pairs, and
  // rounding down would leave the edge without colour.
  const int chromaWidth = (c.convertedWidth + 1) / 2;
  const int chromaHeight = (c.convertedHeight + 1) / 2;
  for (int row = 0; row < buffer.height() / 2; ++row)
    for (int pair = 0; pair < buffer.width() / 2; ++pair) {
      const bool inside = pair < chromaWidth && row < chromaHeight;
      ASSERT_EQ(buffer.uv(pair * 2, row),
                inside ? frame.sample(webrtc::kUPlane, pair, row) : kUntouched)
          << "U at " << pair << "," << row;
      ASSERT_EQ(buffer.uv(pair * 2 + 1, row),
                inside ? frame.sample(webrtc::kVPlane, pair, row) : kUntouched)
          << "V at " << pair << "," << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HwEncodeConversion,
    ::testing::Values(ConversionCase{"same size", 40, 30, 40, 30, 64, 40, 30},
                      ConversionCase{"larger frame is cut", 100, 80, 40, 30, 64, 40, 30},
                      ConversionCase{"smaller frame", 20, 10, 40, 30, 64, 20, 10},
                      ConversionCase{"odd frame", 21, 11, 40, 30, 64, 21, 11},
                      ConversionCase{"odd picture", 100, 80, 41, 31, 64, 41, 31},
                      ConversionCase{"crop wider than surface", 100, 80, 90, 30, 64, 64, 30}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, hence the replaced
      // spaces.
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

TEST(HwEncodeConversion, RefusesFramesWithoutPlanesOrSizeOrWithShortStrides) {
  struct BadFrame {
    const char* what;
    void (*spoil)(TestFrame&);
  };
  // The size cases alter only what the frame claims about itself after it was built 40 wide.
  // Claiming 48 makes a row longer than the stride, and copying it would run into the next row or
  // past the plane.
  const BadFrame cases[] = {
      {"no Y plane", [](TestFrame& f) { f.dropPlane(webrtc::kYPlane); }},
      {"no U plane", [](TestFrame& f) { f.dropPlane(webrtc::kUPlane); }},
      {"no V plane", [](TestFrame& f) { f.dropPlane(webrtc::kVPlane); }},
      {"zero width", [](TestFrame& f) { f.setSize(0, 30); }},
      {"negative height", [](TestFrame& f) { f.setSize(40, -30); }},
      {"stride shorter than a row", [](TestFrame& f) { f.setSize(48, 30); }},
  };
  for (const BadFrame& bad : cases) {
    TestFrame frame(40, 30);
    bad.spoil(frame);
    // A fresh surface per case, so that one bad write cannot be blamed on the next. It has to stay
    // untouched, which means the frame is refused before the first sample is copied.
    SurfaceBuffer buffer(40, 30);
    EXPECT_FALSE(hwencode::convertIntoSurface(frame, buffer.surface())) << bad.what;
    EXPECT_TRUE(buffer.untouched()) << bad.what;
  }
}

TEST(HwEncodeConversion, SurfaceWithoutBufferIsLeftAlone) {
  TestFrame frame(40, 30);
  // Value-initialised, so the plane pointers are null while sizes and pitch are valid. This counts
  // as success with nothing to do, unlike a bad frame.
  mfxFrameSurface1 surface{};
  surface.Info.Width = 64;
  surface.Info.Height = 64;
  surface.Info.CropW = 40;
  surface.Info.CropH = 30;
  surface.Data.Pitch = 64;
  EXPECT_TRUE(hwencode::convertIntoSurface(frame, surface));
}

// ---- default trace function ------------------------------------------------------------------

TEST(HwEncodeDefaultTrace, PrintsEveryLevelWithALineBreakAfterEachLine) {
  // Must exist before the first trace call, and stop() has to come before the comparison to hand
  // over the text.
  StdoutCapture capture;
  hwencode::trace(2, "%s(%d): first %d", "../src/IntelH264Encoder", 10, 1);
  hwencode::trace(6, "%s(%d): second\n", "../src/IntelH264Encoder", 20);
  hwencode::trace(4, "%s(%d): third\r\n", "../src/IntelH264Encoder", 30);
  EXPECT_EQ(capture.stop(),
            "../src/IntelH264Encoder(10): first 1\n"
            "../src/IntelH264Encoder(20): second\n\n"
            "../src/IntelH264Encoder(30): third\r\n\n");
}

TEST(HwEncodeDefaultTrace, CutsALongLineAt1023Characters) {
  // The prefix has 29 characters, so 994 of the 2000 x remain within the 1023. The line break is
  // added after the cut and brings the output to 1024.
  const std::string prefix = "../src/IntelH264Encoder(77): ";
  const std::string body(2000, 'x');
  StdoutCapture capture;
  hwencode::trace(4, "%s(%d): %s", "../src/IntelH264Encoder", 77, body.c_str());
  const std::string printed = capture.stop();
  ASSERT_EQ(printed.size(), 1024u);
  EXPECT_EQ(printed, (prefix + body).substr(0, 1023) + "\n");
}

}  // namespace
