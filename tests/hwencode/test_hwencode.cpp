// The encoder plug-in on the stand-in runtime, loaded by the real Media SDK dispatcher: session
// opening, the encoder parameters, real pictures decoded by libavcodec, IDR requests, the busy
// back-off, the full reset after a lost device, the trace hook and the library's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "H264Decoding.h"
#include "RuntimeEnvironment.h"

namespace {

using hwencode_test::DecodedPicture;
using hwencode_test::DeliveredPicture;
using hwencode_test::RecordingSink;
using hwencode_test::resetStandIn;
using hwencode_test::settingsFor;
using hwencode_test::standIn;
using hwencode_test::StdoutCapture;
using hwencode_test::TestFrame;
using hwencode_test::TraceLine;
using hwencode_test::TraceRecorder;
using hwencode_test::withoutPrefix;

constexpr std::uint8_t kSps = 7;
constexpr std::uint8_t kPps = 8;
constexpr std::uint8_t kIdrSlice = 5;
constexpr std::uint8_t kSlice = 1;
using NalTypes = std::vector<std::uint8_t>;
// Fragment lists are compared whole, so an IDR picture must bring its parameter sets, in this
// order, with a single slice after them.
const NalTypes kIdrPicture = {kSps, kPps, kIdrSlice};
const NalTypes kOtherPicture = {kSlice};

// Keeps the order of arrival and strips the prefix, so the expected texts do not depend on line
// numbers in the encoder's source.
std::vector<std::string> textsAt(const TraceRecorder& trace, unsigned level) {
  std::vector<std::string> texts;
  for (const TraceLine& line : trace.lines)
    if (line.level == level) texts.push_back(withoutPrefix(line.text));
  return texts;
}

std::vector<std::string> allTexts(const TraceRecorder& trace) {
  std::vector<std::string> texts;
  for (const TraceLine& line : trace.lines) texts.push_back(withoutPrefix(line.text));
  return texts;
}

// Mean absolute difference between a decoded plane and the frame's plane, over the picture.
double meanDifference(const std::vector<std::uint8_t>& decoded, int width, int height,
                      const TestFrame& frame, webrtc::PlaneType plane) {
  double sum = 0;
  // The decoded plane is packed by width while sample() applies the frame's own stride. Both
  // samples are widened to int so that the difference can be negative before abs.
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x)
      sum += std::abs(int{decoded[static_cast<std::size_t>(row) * width + x]} -
                      int{frame.sample(plane, x, row)});
  return sum / (double(width) * height);
}

// One element per picture, the access units decodeH264 expects.
std::vector<std::vector<std::uint8_t>> streamOf(const std::vector<DeliveredPicture>& pictures) {
  std::vector<std::vector<std::uint8_t>> stream;
  for (const DeliveredPicture& picture : pictures) stream.push_back(picture.bytes);
  return stream;
}

// ---- sessions --------------------------------------------------------------------------------

struct ImplementationCase {
  mfxIMPL reported;
  const char* description;
  bool accepted;
};

// googletest finds this overload by argument type and prints it in failures in place of a raw byte
// dump.
void PrintTo(const ImplementationCase& c, std::ostream* out) {
  *out << "0x" << std::hex << c.reported << std::dec << " " << c.description;
}

// Makes no encoder itself: the test has to set the reported implementation before the session is
// opened.
class HwEncodeSessionOpening : public ::testing::TestWithParam<ImplementationCase> {
 protected:
  void SetUp() override {
    resetStandIn();
    trace.install();
  }
  TraceRecorder trace;
};

TEST_P(HwEncodeSessionOpening, AcceptsOnlyHardwareImplementations) {
  const ImplementationCase& c = GetParam();
  standIn().implementation = c.reported;
  std::unique_ptr<H264Encoder> encoder(createIntelH264Encoder());
  // Guards the rest of the test: any other count means that the control block is not the one of
  // the runtime in use, so the settings made through it prove nothing.
  ASSERT_EQ(standIn().initCalls, 1u) << "the dispatcher did not load the stand-in runtime";
  EXPECT_EQ(encoder != nullptr, c.accepted);
  // The version and description lines are expected for refused implementations too, because the
  // session is queried before it is judged.
  std::vector<std::string> expected = {
      "MFXQueryVersion. ret:0 version 1.35\r\n",
      std::string("IntelH264Encoder desc:") + c.description + " version 1.35\r\n"};
  if (!c.accepted) expected.push_back("Failed to init mfxSession.");
  EXPECT_EQ(allTexts(trace), expected);
  EXPECT_EQ(textsAt(trace, 4).size(), 2u);
  for (const TraceLine& line : trace.lines)
    EXPECT_EQ(line.text.rfind("../src/IntelH264Encoder(", 0), 0u) << line.text;
  encoder.reset();
  // Covers both outcomes: an accepted encoder closes its session when deleted, and a refused one
  // must have closed it inside the factory.
  EXPECT_EQ(standIn().sessionsOpen, 0u);
}

// Some accepted values carry the VAAPI flag and others do not, so the comparison has to ignore
// that flag. MFX_IMPL_HARDWARE_ANY is refused, since it names a request for some adapter and not a
// particular one.
INSTANTIATE_TEST_SUITE_P(
    Implementations, HwEncodeSessionOpening,
    ::testing::Values(
        ImplementationCase{MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI, "MFX_IMPL_HARDWARE", true},
        ImplementationCase{MFX_IMPL_HARDWARE2 | MFX_IMPL_VIA_VAAPI, "MFX_IMPL_HARDWARE2", true},
        ImplementationCase{MFX_IMPL_HARDWARE3, "MFX_IMPL_HARDWARE3", true},
        ImplementationCase{MFX_IMPL_HARDWARE4, "MFX_IMPL_HARDWARE4", true},
        ImplementationCase{MFX_IMPL_SOFTWARE, "software", false},
        ImplementationCase{MFX_IMPL_AUTO_ANY, "unknown", false},
        ImplementationCase{MFX_IMPL_HARDWARE_ANY, "unknown", false},
        ImplementationCase{MFX_IMPL_RUNTIME | MFX_IMPL_VIA_VAAPI, "unknown", false}));

TEST(HwEncodeSession, RefusedInitTracesStatusAndRequestedVersion) {
  if (hwencode_test::systemRuntimeInstalled())
    GTEST_SKIP() << "the dispatcher would fall back to " << hwencode_test::kSystemRuntime;
  resetStandIn();
  TraceRecorder trace;
  trace.install();
  for (mfxStatus status : {MFX_ERR_UNSUPPORTED, MFX_ERR_DEVICE_FAILED}) {
    trace.clear();
    standIn().initStatus = status;
    H264Encoder* encoder = nullptr;
    // The assignment sits inside the macro, so one call checks both that nothing is thrown and
    // that the result is null.
    EXPECT_NO_THROW(encoder = createIntelH264Encoder());
    EXPECT_EQ(encoder, nullptr);
    // The version here is the requested 1.0, because no session exists that could report its own
    // 1.35.
    const std::vector<std::string> expected = {
        "Failed to init mfxSession. ret:" + std::to_string(status) + " version 1.0\r\n",
        "Failed to init mfxSession."};
    EXPECT_EQ(allTexts(trace), expected);
    EXPECT_EQ(textsAt(trace, 2).size(), 2u);
  }
  EXPECT_EQ(standIn().sessionsOpen, 0u);
}

// Deleting the first encoder must lower the count by exactly one; a shared session would show up
// as a wrong count at one of these steps.
TEST(HwEncodeSession, EncodersHaveSeparateSessions) {
  resetStandIn();
  std::unique_ptr<H264Encoder> first(createIntelH264Encoder());
  std::unique_ptr<H264Encoder> second(createIntelH264Encoder());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(standIn().sessionsOpen, 2u);
  first.reset();
  EXPECT_EQ(standIn().sessionsOpen, 1u);
  second.reset();
  EXPECT_EQ(standIn().sessionsOpen, 0u);
}

// ---- one encoder on the stand-in -------------------------------------------------------------

class HwEncodeEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    resetStandIn();
    trace.install();
    encoder.reset(createIntelH264Encoder());
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(standIn().initCalls, 1u) << "the dispatcher did not load the stand-in runtime";
    ASSERT_EQ(encoder->SetEncodedSink(&sink), 0);
    trace.clear();
  }

  void TearDown() override {
    // The encoder has to go first, because the count is meant to show that its destructor closed
    // the session.
    encoder.reset();
    EXPECT_EQ(standIn().sessionsOpen, 0u) << "the encoder left a session open";
  }

  // A failed assertion leaves only this helper, not the calling test, which goes on with the
  // encoder uninitialized.
  void initialize(int width, int height, std::uint32_t maxKbps = 8000) {
    settings = settingsFor(width, height, maxKbps);
    ASSERT_EQ(encoder->InitializeEncoder(&settings, 4, 1200), 0);
  }

  // Passes the fixture's own info object, whose address the sink records for comparison.
  int encode(TestFrame& frame) { return encoder->EncodeFrame(frame, &info, nullptr); }

  // Encodes `count` painted frames with timestamps 1000, 1033, ...
  void encodeFrames(TestFrame& frame, int count) {
    for (int i = 0; i < count; ++i) {
      // framesSent runs on across calls: after two frames, the next call starts with phase 2 and
      // timestamp 1066. The failure message counts from one.
      frame.paint(framesSent);
      frame.setTimestamp(1000u + 33u * framesSent);
      ++framesSent;
      ASSERT_EQ(encode(frame), 0) << "frame " << framesSent;
    }
  }

  TraceRecorder trace;
  RecordingSink sink;
  std::unique_ptr<H264Encoder> encoder;
  webrtc::CodecSettings settings;
  webrtc::CodecSpecificInfo info;
  int framesSent = 0;
};

// The aligned sizes are the next multiples of 32: 720 becomes 736 and 1080 becomes 1088, while
// both widths already fit. NV12 takes 1.5 bytes per pixel, so 1280 x 736 x 1.5 = 1413120 bytes.
struct SizeCase {
  int width, height;
  mfxU16 alignedWidth, alignedHeight;
  std::size_t surfaceBytes;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class HwEncodeSizes : public HwEncodeEncoder, public ::testing::WithParamInterface<SizeCase> {};

// Compares the parameters field by field as the runtime received them, including the zeros that
// leave a choice to the runtime. It then sends one frame to check the surface built from them.
TEST_P(HwEncodeSizes, SendsTheParameterTableAndAnAlignedSurface) {
  const SizeCase& c = GetParam();
  initialize(c.width, c.height, 8000);
  const mfxVideoParam& params = standIn().lastEncodeParams;
  EXPECT_EQ(params.AsyncDepth, 1);
  EXPECT_EQ(params.mfx.LowPower, MFX_CODINGOPTION_OFF);
  EXPECT_EQ(params.mfx.CodecId, MFX_CODEC_AVC);
  EXPECT_EQ(params.mfx.CodecProfile, 0);
  EXPECT_EQ(params.mfx.CodecLevel, 0);
  EXPECT_EQ(params.mfx.NumThread, 0);
  EXPECT_EQ(params.mfx.TargetUsage, MFX_TARGETUSAGE_BEST_SPEED);
  // The longest GOP the 16-bit field can state, so that in practice key pictures come on request
  // and not on a schedule.
  EXPECT_EQ(params.mfx.GopPicSize, 65535);
  // A distance of 1 means no B-frames, so pictures leave in the order the frames came in.
  EXPECT_EQ(params.mfx.GopRefDist, 1);
  EXPECT_EQ(params.mfx.GopOptFlag, 0);
  EXPECT_EQ(params.mfx.IdrInterval, 0);
  EXPECT_EQ(params.mfx.RateControlMethod, MFX_RATECONTROL_VBR);
  EXPECT_EQ(params.mfx.InitialDelayInKB, 0);
  EXPECT_EQ(params.mfx.BufferSizeInKB, 0);
  // This is the maximum rate of the settings; settingsFor sets the start rate to 4000.
  EXPECT_EQ(params.mfx.TargetKbps, 8000);
  EXPECT_EQ(params.mfx.MaxKbps, 0);
  EXPECT_EQ(params.mfx.NumSlice, 0);
  EXPECT_EQ(params.mfx.NumRefFrame, 1);
  EXPECT_EQ(params.mfx.EncodedOrder, 0);
  EXPECT_EQ(params.Protected, 0);
  EXPECT_EQ(params.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
  EXPECT_EQ(params.ExtParam, nullptr);
  EXPECT_EQ(params.NumExtParam, 0);

  const mfxFrameInfo& frameInfo = params.mfx.FrameInfo;
  EXPECT_EQ(frameInfo.FourCC, MFX_FOURCC_NV12);
  EXPECT_EQ(frameInfo.BitDepthLuma, 8);
  EXPECT_EQ(frameInfo.BitDepthChroma, 8);
  EXPECT_EQ(frameInfo.Shift, 0);
  // Width and Height describe the aligned buffer, while the crop fields hold the real picture
  // size. Without the crop, a 720-line picture would decode with 736 lines.
  EXPECT_EQ(frameInfo.Width, c.alignedWidth);
  EXPECT_EQ(frameInfo.Height, c.alignedHeight);
  EXPECT_EQ(frameInfo.CropX, 0);
  EXPECT_EQ(frameInfo.CropY, 0);
  EXPECT_EQ(frameInfo.CropW, c.width);
  EXPECT_EQ(frameInfo.CropH, c.height);
  EXPECT_EQ(frameInfo.FrameRateExtN, 30u);
  EXPECT_EQ(frameInfo.FrameRateExtD, 1u);
  EXPECT_EQ(frameInfo.AspectRatioW, 0);
  EXPECT_EQ(frameInfo.AspectRatioH, 0);
  EXPECT_EQ(frameInfo.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
  EXPECT_EQ(frameInfo.ChromaFormat, MFX_CHROMAFORMAT_YUV420);

  TestFrame frame(c.width, c.height);
  encodeFrames(frame, 1);
  const mfxFrameSurface1& surface = standIn().lastSurface;
  // Compares the whole structure, reserved fields included, so the surface must carry the very
  // description the encoder was opened with.
  EXPECT_EQ(std::memcmp(&surface.Info, &frameInfo, sizeof frameInfo), 0);
  EXPECT_EQ(surface.Data.Pitch, c.alignedWidth);
  EXPECT_EQ(surface.Data.PitchHigh, 0);
  // All ones is the SDK's mark for an unknown time. The surface does not carry the frame's 1000,
  // so the timestamp on the delivered picture has to reach it another way.
  EXPECT_EQ(surface.Data.TimeStamp, ~mfxU64{0});
  EXPECT_EQ(surface.Data.FrameOrder, ~mfxU32{0});
  EXPECT_EQ(surface.Data.Locked, 0);
  EXPECT_EQ(surface.Data.DataFlag, 0);
  ASSERT_NE(surface.Data.Y, nullptr);
  // Chroma starts directly behind the aligned luma, at 1280 x 736 = 942080 for the small case. U
  // and V alternate byte by byte, hence V one past UV.
  EXPECT_EQ(surface.Data.UV - surface.Data.Y, std::ptrdiff_t{c.alignedWidth} * c.alignedHeight);
  EXPECT_EQ(surface.Data.V, surface.Data.UV + 1);
  // The pixel buffer is one block of W x H x 1.5 bytes.
  const std::size_t block = malloc_usable_size(surface.Data.Y);
  // The allocator may round a request up, so the size is checked as a range. The query is valid
  // only because Y is the start of the allocation.
  EXPECT_GE(block, c.surfaceBytes);
  EXPECT_LT(block, c.surfaceBytes + 8192);
  ASSERT_EQ(sink.pictures.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HwEncodeSizes,
                         ::testing::Values(SizeCase{1280, 720, 1280, 736, 1413120},
                                           SizeCase{1920, 1080, 1920, 1088, 3133440}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           // This name becomes part of the test name, where googletest allows only
                           // letters, digits and underscores.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST_F(HwEncodeEncoder, TargetBitrateAbove16BitsGoesInUnitsOfTheMultiplier) {
  // The SDK's TargetKbps is 16 bits; the rate is TargetKbps x BRCParamMultiplier (0 counts as 1).
  const struct {
    // A rate above 65535 is divided by the smallest multiplier that makes it fit: 70000 needs 2
    // and gives 35000, and 1000000 needs 16 and gives 62500. The largest rate would need 65537,
    // which itself exceeds 16 bits, so both fields stop at 65535.
    std::uint32_t maxKbps;
    mfxU16 targetKbps;
    mfxU16 multiplier;
  } cases[] = {
      {8000, 8000, 0},        {65535, 65535, 0},         {65536, 32768, 2},
      {70000, 35000, 2},      {1000000, 62500, 16},      {0xFFFFFFFF, 65535, 65535},
  };
  for (const auto& c : cases) {
    // Initializes the same encoder again on each turn; lastEncodeParams then holds the parameters
    // of the latest attempt.
    initialize(640, 360, c.maxKbps);
    const mfxInfoMFX& mfx = standIn().lastEncodeParams.mfx;
    EXPECT_EQ(mfx.TargetKbps, c.targetKbps) << c.maxKbps;
    EXPECT_EQ(mfx.BRCParamMultiplier, c.multiplier) << c.maxKbps;
  }
}

TEST_F(HwEncodeEncoder, PicturesDecodeToTheFramesAtTheSettingsSize) {
  initialize(1280, 720);
  // The 16 bytes of padding make the stride differ from the width, so an encoder that stepped
  // through rows by width would produce a skewed picture.
  TestFrame frame(1280, 720, 16);
  std::vector<TestFrame> sent;
  for (int i = 0; i < 12; ++i) {
    frame.paint(i);
    frame.setTimestamp(90000u + 3000u * i);
    // Stores a copy, because the same frame is repainted on the next turn while the comparison
    // happens after all twelve.
    sent.push_back(frame);
    ASSERT_EQ(encode(frame), 0);
  }
  ASSERT_EQ(sink.pictures.size(), 12u);
  std::string error;
  const std::vector<DecodedPicture> decoded = hwencode_test::decodeH264(streamOf(sink.pictures),
                                                                        &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(decoded.size(), 12u);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_EQ(decoded[i].width, 1280);
    ASSERT_EQ(decoded[i].height, 720);
    // Encoding is lossy, so the mean may differ a little. The luma gradient gets a wider limit
    // than the flat chroma.
    EXPECT_LT(meanDifference(decoded[i].y, 1280, 720, sent[i], webrtc::kYPlane), 4.0) << i;
    EXPECT_LT(meanDifference(decoded[i].u, 640, 360, sent[i], webrtc::kUPlane), 2.0) << i;
    EXPECT_LT(meanDifference(decoded[i].v, 640, 360, sent[i], webrtc::kVPlane), 2.0) << i;
  }
}

TEST_F(HwEncodeEncoder, EveryPictureCarriesItsFrameTimestampFrameType1AndCapacity0) {
  settings = settingsFor(640, 360, 2000, 30, 111);
  ASSERT_EQ(encoder->InitializeEncoder(&settings, 1, 0), 0);
  TestFrame frame(640, 360);
  encodeFrames(frame, 4);
  // Falls between the fourth and fifth frame, so the picture at index 4 is an IDR picture and the
  // frame type check below covers that kind too.
  ASSERT_EQ(encoder->RequestIdrFrame(), 0);
  encodeFrames(frame, 2);
  ASSERT_EQ(sink.pictures.size(), 6u);
  // Later pictures are compared with this address only; their contents come from the sink's own
  // copies.
  const std::uint8_t* buffer = sink.pictures[0].buffer;
  for (std::size_t i = 0; i < sink.pictures.size(); ++i) {
    const DeliveredPicture& picture = sink.pictures[i];
    EXPECT_EQ(picture.timestamp, 1000u + 33u * i);
    EXPECT_EQ(picture.frameType, webrtc::kDeltaFrame) << "IDR pictures too";
    EXPECT_EQ(picture.size, 0u);
    EXPECT_FALSE(picture.completeFrame);
    EXPECT_EQ(picture.encodedWidth, 0u);
    EXPECT_EQ(picture.encodedHeight, 0u);
    EXPECT_EQ(picture.ntpTimeMs, 0);
    EXPECT_EQ(picture.captureTimeMs, 0);
    EXPECT_EQ(picture.buffer, buffer) << "one output buffer for every picture";
    EXPECT_EQ(picture.info, &info);
    EXPECT_GT(picture.length, 0u);
    for (const hwencode_test::Fragment& fragment : picture.fragments) {
      EXPECT_EQ(fragment.payloadType, 111);
      EXPECT_EQ(fragment.timeDiff, 0);
      // Offsets point at the header byte, just after a start code.
      ASSERT_GE(fragment.offset, 3u);
      EXPECT_EQ(picture.bytes[fragment.offset - 1], 1);
      EXPECT_EQ(picture.bytes[fragment.offset - 2], 0);
      EXPECT_EQ(picture.bytes[fragment.offset - 3], 0);
      EXPECT_LE(fragment.offset + fragment.length, picture.length);
    }
    // The delimiter the runtime writes first is not listed.
    EXPECT_EQ(picture.bytes[4] & 0x1F, 9);
    // The delimiter's header is byte 4, behind a four-byte start code, so the first listed
    // fragment has to begin after it.
    EXPECT_GT(picture.fragments.front().offset, 4u);
  }
}

TEST_F(HwEncodeEncoder, IdrRequestMakesTheNextPictureAnIdrPicture) {
  const std::pair<const char*, std::int32_t (H264Encoder::*)()> requests[] = {
      {"RequestIdrFrame", &H264Encoder::RequestIdrFrame},
      {"ForceIdrFrame", &H264Encoder::ForceIdrFrame}};
  initialize(640, 360);
  TestFrame frame(640, 360);
  // Uses up the IDR picture that every new stream opens with, so an IDR picture below can only
  // come from the request.
  encodeFrames(frame, 3);
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    sink.pictures.clear();
    ASSERT_EQ((encoder.get()->*request)(), 0);
    encodeFrames(frame, 1);
    // The request travels as a control structure attached to one submission. The next frame must
    // go without it, or every later picture would become an IDR picture.
    EXPECT_TRUE(standIn().lastSubmissionHadControl);
    EXPECT_EQ(standIn().lastControlFrameType,
              MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
    encodeFrames(frame, 1);
    EXPECT_FALSE(standIn().lastSubmissionHadControl);
    ASSERT_EQ(sink.pictures.size(), 2u);
    EXPECT_EQ(sink.pictures[0].nalTypes(), kIdrPicture);
    EXPECT_EQ(sink.pictures[1].nalTypes(), kOtherPicture);
  }
}

TEST_F(HwEncodeEncoder, OnlyTheFirstPictureIsIdrWithoutARequest) {
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 5);
  ASSERT_EQ(sink.pictures.size(), 5u);
  EXPECT_EQ(sink.pictures[0].nalTypes(), kIdrPicture);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(sink.pictures[i].nalTypes(), kOtherPicture) << i;
  EXPECT_FALSE(standIn().lastSubmissionHadControl);
}

// The pending request is cleared when the frame is submitted, not when a picture comes out. After
// a busy answer the next picture is therefore an ordinary one, and a host that still needs an IDR
// picture has to ask again.
TEST_F(HwEncodeEncoder, BusySubmissionDropsTheFrameAndUsesTheIdrRequestUp) {
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 2);
  sink.pictures.clear();
  trace.clear();
  ASSERT_EQ(encoder->RequestIdrFrame(), 0);
  standIn().busySubmissions = 1;
  EXPECT_EQ(encode(frame), 1);
  EXPECT_TRUE(standIn().lastSubmissionHadControl) << "the request went with the busy submission";
  EXPECT_TRUE(sink.pictures.empty());
  EXPECT_EQ(textsAt(trace, 3),
            std::vector<std::string>{
                "MFXVideoENCODE_EncodeFrameAsync return MFX_WRN_DEVICE_BUSY\n"});
  EXPECT_EQ(trace.lines.size(), 1u);

  encodeFrames(frame, 1);
  EXPECT_FALSE(standIn().lastSubmissionHadControl);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].nalTypes(), kOtherPicture);
}

// Without initialization the frame is still submitted, on a surface with no buffer, and the
// runtime's own status -8, not initialized, ends up in the trace.
TEST_F(HwEncodeEncoder, FrameBeforeInitializeEncoderIsDroppedWithTheSubmissionStatus) {
  TestFrame frame(640, 360);
  EXPECT_EQ(encode(frame), 1);
  EXPECT_EQ(standIn().lastSurface.Data.Y, nullptr) << "nothing converted: no surface buffer";
  EXPECT_EQ(textsAt(trace, 3),
            std::vector<std::string>{"MFXVideoENCODE_EncodeFrameAsync return -8\n"});
  EXPECT_TRUE(sink.pictures.empty());
}

TEST_F(HwEncodeEncoder, ReleasedEncoderDropsFramesAndInitializesAgain) {
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 2);
  EXPECT_EQ(encoder->ReleaseEncoder(), 0);
  // ReleaseEncoder closes the encoder inside the session and gives up the surface buffer, but the
  // session and the registered sink survive. This is why initialize() below is enough to get
  // pictures again.
  EXPECT_EQ(standIn().sessionsOpen, 1u) << "the session stays";
  trace.clear();
  EXPECT_EQ(encode(frame), 1);
  EXPECT_EQ(standIn().lastSurface.Data.Y, nullptr);
  EXPECT_EQ(textsAt(trace, 3),
            std::vector<std::string>{"MFXVideoENCODE_EncodeFrameAsync return -8\n"});
  sink.pictures.clear();
  initialize(640, 360);
  encodeFrames(frame, 1);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].nalTypes(), kIdrPicture);
}

TEST_F(HwEncodeEncoder, SecondInitializeReleasesAndTakesTheNewSettings) {
  initialize(640, 360);
  TestFrame small(640, 360);
  encodeFrames(small, 2);
  // No ReleaseEncoder comes first; the second initialization has to release the old encoder itself
  // and keep the session.
  initialize(1920, 1080, 12000);
  EXPECT_EQ(standIn().encodeInitCalls, 2u);
  EXPECT_EQ(standIn().sessionsOpen, 1u);
  EXPECT_EQ(standIn().lastEncodeParams.mfx.TargetKbps, 12000);
  TestFrame large(1920, 1080);
  encodeFrames(large, 2);
  // Both sizes go through one decoder. That works because the third picture is an IDR picture with
  // parameter sets of its own, so pictures 0 and 1 are 640 wide and 2 and 3 are 1920 wide.
  const std::vector<DecodedPicture> decoded = hwencode_test::decodeH264(streamOf(sink.pictures));
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0].width, 640);
  EXPECT_EQ(decoded[3].width, 1920);
  EXPECT_EQ(decoded[3].height, 1080);
  EXPECT_EQ(sink.pictures[2].nalTypes(), kIdrPicture);
}

// The line is stored as initialization traces it. The full reset writes the same text with a
// newline added, which its test appends.
struct RefusalCase {
  mfxStatus status;
  const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.status << " \"" << c.line << "\"";
}

class HwEncodeInitRefused : public HwEncodeEncoder,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HwEncodeInitRefused, ReturnsNegativeAndLeavesTheEncoderReleased) {
  const RefusalCase& c = GetParam();
  // Set after SetUp has opened the session, so only the encoder's initialization is refused.
  standIn().encodeInitStatus = c.status;
  settings = settingsFor(640, 360);
  EXPECT_LT(encoder->InitializeEncoder(&settings, 1, 0), 0);
  EXPECT_EQ(textsAt(trace, 2), std::vector<std::string>{c.line});

  TestFrame frame(640, 360);
  trace.clear();
  EXPECT_EQ(encode(frame), 1);
  EXPECT_EQ(standIn().lastSurface.Data.Y, nullptr) << "no surface after a refusal";

  // The encoder must recover on the same object once the runtime accepts again; a refusal leaves
  // no state that blocks a later attempt.
  standIn().encodeInitStatus = MFX_ERR_NONE;
  initialize(640, 360);
  encodeFrames(frame, 2);
  EXPECT_EQ(sink.pictures.size(), 2u);
}

// The last case is a warning with a positive status, and it is refused as well, so the encoder
// cannot simply accept everything that is not negative.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HwEncodeInitRefused,
    ::testing::Values(RefusalCase{MFX_ERR_INVALID_VIDEO_PARAM, "MFX_ERR_INVALID_VIDEO_PARAM"},
                      RefusalCase{MFX_ERR_UNSUPPORTED, "MFXVideoENCODE_Init return -3"},
                      RefusalCase{MFX_WRN_PARTIAL_ACCELERATION, "MFXVideoENCODE_Init return 4"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      // A minus sign is not allowed in a test name, so -3 becomes "status3negative" and 4 becomes
      // "status4".
      return "status" + std::to_string(info.param.status < 0 ? -info.param.status
                                                             : info.param.status) +
             (info.param.status < 0 ? "negative" : "");
    });

// This warning means that the runtime adjusted some parameters and opened anyway. It is the
// counterpart to the refused warning above: the picture arrives and nothing is traced.
TEST_F(HwEncodeEncoder, CorrectedParametersCountAsSuccess) {
  standIn().encodeInitStatus = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 1);
  EXPECT_EQ(sink.pictures.size(), 1u);
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(HwEncodeEncoder, SettingsTheRuntimeCannotEncodeAreRefused) {
  struct Bad {
    const char* what;
    webrtc::CodecSettings settings;
  };
  const Bad cases[] = {
      {"zero width", settingsFor(0, 360)},
      {"zero frame rate", settingsFor(640, 360, 8000, 0)},
      {"zero bitrate", settingsFor(640, 360, 0)},
  };
  for (const Bad& bad : cases) {
    trace.clear();
    EXPECT_LT(encoder->InitializeEncoder(&bad.settings, 1, 0), 0) << bad.what;
    EXPECT_EQ(textsAt(trace, 2), std::vector<std::string>{"MFX_ERR_INVALID_VIDEO_PARAM"})
        << bad.what;
  }
  // Null settings must give an error and not a crash. The trace is left unchecked for this case.
  EXPECT_LT(encoder->InitializeEncoder(nullptr, 1, 0), 0);
}

// The updates report success but have no effect: the runtime sees no second initialization, and
// rate and frame rate keep their first values. A host that wants another bitrate has to initialize
// again.
TEST_F(HwEncodeEncoder, UpdatesOfRatesAndChannelChangeNothing) {
  initialize(640, 360, 3000);
  TestFrame frame(640, 360);
  encodeFrames(frame, 2);
  EXPECT_EQ(encoder->UpdateTargetRates(150, 5), 0);
  EXPECT_EQ(encoder->UpdateTargetRates(90000, 60), 0);
  EXPECT_EQ(encoder->UpdateChannelState(20, 400), 0);
  encodeFrames(frame, 2);
  EXPECT_EQ(standIn().encodeInitCalls, 1u);
  EXPECT_EQ(standIn().lastEncodeParams.mfx.TargetKbps, 3000);
  EXPECT_EQ(standIn().lastEncodeParams.mfx.FrameInfo.FrameRateExtN, 30u);
  EXPECT_EQ(sink.pictures.size(), 4u);
  EXPECT_EQ(encoder->UnsupportedControl(true), -1);
  std::uint8_t buffer[16];
  EXPECT_EQ(encoder->UnsupportedQuery(buffer, sizeof buffer), -1);
}

// The decoded picture is compared with the top left 640x360 of the large frame, so a scaled or
// centred picture would fail. Chroma is compared over 320x180.
TEST_F(HwEncodeEncoder, FrameLargerThanTheSettingsIsCutToThePicture) {
  initialize(640, 360);
  TestFrame large(1280, 720);
  large.paint(3, 70, 180);
  ASSERT_EQ(encode(large), 0);
  const std::vector<DecodedPicture> decoded = hwencode_test::decodeH264(streamOf(sink.pictures));
  ASSERT_EQ(decoded.size(), 1u);
  ASSERT_EQ(decoded[0].width, 640);
  ASSERT_EQ(decoded[0].height, 360);
  EXPECT_LT(meanDifference(decoded[0].y, 640, 360, large, webrtc::kYPlane), 4.0);
  EXPECT_LT(meanDifference(decoded[0].u, 320, 180, large, webrtc::kUPlane), 2.0);
}

TEST_F(HwEncodeEncoder, FrameSmallerThanTheSettingsFillsTheTopLeftOfABlackPicture) {
  initialize(640, 360);
  TestFrame small(320, 180);
  small.fill(200, 60, 190);
  ASSERT_EQ(encode(small), 0);
  const std::vector<DecodedPicture> decoded = hwencode_test::decodeH264(streamOf(sink.pictures));
  ASSERT_EQ(decoded.size(), 1u);
  const DecodedPicture& picture = decoded[0];
  // Away from the edge, where the encoder blurs the two.
  EXPECT_NEAR(picture.y[100 * 640 + 100], 200, 4);
  EXPECT_NEAR(picture.u[50 * 320 + 50], 60, 4);
  EXPECT_NEAR(picture.v[50 * 320 + 50], 190, 4);
  EXPECT_NEAR(picture.y[300 * 640 + 500], 16, 4);
  EXPECT_NEAR(picture.u[150 * 320 + 250], 128, 4);
}

TEST_F(HwEncodeEncoder, FrameWithoutPlanesOrSizeIsRefused) {
  initialize(640, 360);
  TestFrame frame(640, 360);
  frame.dropPlane(webrtc::kUPlane);
  frame.setTimestamp(1);
  EXPECT_EQ(encode(frame), 1);
  TestFrame empty(640, 360);
  // Only the reported size changes; the planes stay in place, so the refusal must come from the
  // size alone.
  empty.setSize(0, 0);
  EXPECT_EQ(encode(empty), 1);
  // Both frames are turned away before they reach the runtime, unlike a frame sent before
  // initialization, which is still submitted.
  EXPECT_EQ(standIn().submissions, 0u);
  EXPECT_EQ(textsAt(trace, 3), (std::vector<std::string>{"EncodeFrame refused a frame of 640x360\n",
                                                         "EncodeFrame refused a frame of 0x0\n"}));
}

// ---- waiting for the picture, and the full reset ---------------------------------------------

class HwEncodeLostDevice : public HwEncodeEncoder,
                           public ::testing::WithParamInterface<mfxStatus> {};

TEST_P(HwEncodeLostDevice, OneFullResetAndTheNextPictureIsAnIdrPicture) {
  const mfxStatus status = GetParam();
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 3);
  // A copy, since the reset overwrites lastEncodeParams with the parameters it sends.
  const mfxVideoParam before = standIn().lastEncodeParams;
  sink.pictures.clear();
  trace.clear();

  standIn().syncStatus = status;
  // Only one wait fails. Without this limit, the frames sent after the reset would fail too.
  standIn().syncFailures = 1;
  frame.paint(99);
  // The result is 0 although the picture is lost, because the submission itself was accepted. The
  // host learns of the loss only through the missing picture and the trace.
  EXPECT_EQ(encode(frame), 0);
  EXPECT_TRUE(sink.pictures.empty()) << "the lost frame reaches no sink";
  const std::string sts = std::to_string(status);
  // The order shows the steps: the failed wait, the start of the reset, a new session being
  // queried and described, then success. The last line comes from the caller and repeats the
  // status that triggered the reset.
  const std::vector<std::string> expected = {
      "MFXVideoCORE_SyncOperation return " + sts + "\n",
      "IntelH264Encoder::FullReset",
      "MFXQueryVersion. ret:0 version 1.35\r\n",
      "IntelH264Encoder desc:MFX_IMPL_HARDWARE version 1.35\r\n",
      "IntelH264Encoder::FullReset ok",
      "Reset when sts:" + sts + " res_fullrst 0\n"};
  EXPECT_EQ(allTexts(trace), expected);
  EXPECT_EQ(trace.lines[0].level, 2u);
  EXPECT_EQ(trace.lines[5].level, 4u);
  EXPECT_EQ(standIn().initCalls, 2u) << "exactly one new session";
  EXPECT_EQ(standIn().sessionsOpen, 1u) << "the old session is closed";
  EXPECT_EQ(standIn().encodeInitCalls, 2u);
  // The reset has to reopen the encoder with byte-for-byte the same parameters, as the host does
  // not supply its settings again.
  EXPECT_EQ(std::memcmp(&standIn().lastEncodeParams, &before, sizeof before), 0)
      << "the kept parameters";

  encodeFrames(frame, 2);
  // No request is involved: the picture is an IDR picture because it is the first one of a newly
  // opened encoder. The two pictures must also decode by themselves, without those from before the
  // loss.
  EXPECT_FALSE(standIn().lastSubmissionHadControl);
  ASSERT_EQ(sink.pictures.size(), 2u);
  EXPECT_EQ(sink.pictures[0].nalTypes(), kIdrPicture);
  EXPECT_EQ(sink.pictures[1].nalTypes(), kOtherPicture);
  EXPECT_EQ(hwencode_test::decodeH264(streamOf(sink.pictures)).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, HwEncodeLostDevice,
                         ::testing::Values(MFX_ERR_DEVICE_LOST, MFX_ERR_DEVICE_FAILED),
                         [](const ::testing::TestParamInfo<mfxStatus>& info) {
                           return info.param == MFX_ERR_DEVICE_LOST ? "lost" : "failed";
                         });

// A failed wait with a status other than lost or failed device costs just this one picture. The
// session stays, as the single init call shows, and the trace holds nothing but the failure.
TEST_F(HwEncodeEncoder, OtherWaitFailureDropsThePictureWithoutReset) {
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 1);
  trace.clear();
  standIn().syncStatus = MFX_ERR_ABORTED;
  standIn().syncFailures = 1;
  EXPECT_EQ(encode(frame), 0);
  EXPECT_EQ(allTexts(trace), std::vector<std::string>{"MFXVideoCORE_SyncOperation return -12\n"});
  EXPECT_EQ(standIn().initCalls, 1u);
  EXPECT_EQ(sink.pictures.size(), 1u);
}

TEST_F(HwEncodeEncoder, ResetWithoutNewSessionDropsFramesUntilInitializedAgain) {
  if (hwencode_test::systemRuntimeInstalled())
    GTEST_SKIP() << "the dispatcher would fall back to " << hwencode_test::kSystemRuntime;
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 2);
  sink.pictures.clear();
  trace.clear();
  standIn().syncStatus = MFX_ERR_DEVICE_LOST;
  standIn().syncFailures = 1;
  // The running session is unaffected by this; it makes the reset fail when it tries to open a new
  // one.
  standIn().initStatus = MFX_ERR_UNSUPPORTED;
  EXPECT_EQ(encode(frame), 0);
  const std::vector<std::string> expected = {
      "MFXVideoCORE_SyncOperation return -13\n", "IntelH264Encoder::FullReset",
      "Failed to init mfxSession. ret:-3 version 1.0\r\n", "Reset when sts:-13 res_fullrst -1\n"};
  EXPECT_EQ(allTexts(trace), expected);
  // The old session is closed even though no new one could take its place.
  EXPECT_EQ(standIn().sessionsOpen, 0u);

  trace.clear();
  // Remembers the count so that the four dropped frames can be shown never to reach the runtime.
  const std::uint32_t submissions = standIn().submissions;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(encode(frame), 1);
  EXPECT_EQ(standIn().submissions, submissions);
  EXPECT_EQ(allTexts(trace),
            std::vector<std::string>{"IntelH264Encoder has no mfxSession, frames are dropped\n"})
      << "said once, not once per frame";
  EXPECT_EQ(trace.lines[0].level, 2u);

  standIn().initStatus = MFX_ERR_NONE;
  // Initialization opens a session by itself when none is left, so the host need not create a new
  // encoder.
  initialize(640, 360);
  encodeFrames(frame, 1);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0].nalTypes(), kIdrPicture);
}

class HwEncodeResetRefused : public HwEncodeEncoder,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HwEncodeResetRefused, LeavesTheEncoderWithoutSession) {
  const RefusalCase& c = GetParam();
  initialize(640, 360);
  TestFrame frame(640, 360);
  encodeFrames(frame, 1);
  trace.clear();
  standIn().syncStatus = MFX_ERR_DEVICE_FAILED;
  standIn().syncFailures = 1;
  // Set after the first initialization succeeded, so it strikes only the one made during the
  // reset, when the new session is already open.
  standIn().encodeInitStatus = c.status;
  EXPECT_EQ(encode(frame), 0);
  const std::vector<std::string> expected = {
      "MFXVideoCORE_SyncOperation return -17\n", "IntelH264Encoder::FullReset",
      "MFXQueryVersion. ret:0 version 1.35\r\n",
      "IntelH264Encoder desc:MFX_IMPL_HARDWARE version 1.35\r\n", std::string(c.line) + "\n",
      "Reset when sts:-17 res_fullrst -1\n"};
  EXPECT_EQ(allTexts(trace), expected);
  EXPECT_EQ(standIn().sessionsOpen, 0u) << "the new session without encoder is closed";
  trace.clear();
  EXPECT_EQ(encode(frame), 1);
  EXPECT_EQ(encode(frame), 1);
  // The message about the missing session is written for the first dropped frame only, so two
  // frames leave one line.
  EXPECT_EQ(trace.lines.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HwEncodeResetRefused,
    ::testing::Values(RefusalCase{MFX_ERR_INVALID_VIDEO_PARAM, "MFX_ERR_INVALID_VIDEO_PARAM"},
                      RefusalCase{MFX_ERR_DEVICE_FAILED, "MFXVideoENCODE_Init return -17"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return info.param.status == MFX_ERR_INVALID_VIDEO_PARAM ? "invalid" : "failed";
    });

// ---- trace hook and exports ------------------------------------------------------------------

std::vector<std::string> secondLines;
// Collects into a global vector because a trace function gets no context pointer, and leaves out
// the level.
void secondReceiver(unsigned, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  secondLines.push_back(text);
}

TEST(HwEncodeTraceHook, EachSetTraceFunReplacesThePreviousAndNullDropsLines) {
  resetStandIn();
  TraceRecorder first;
  // Installed first and then replaced, so a line arriving here would mean that an older function
  // is still being called.
  first.install();
  secondLines.clear();
  SetTraceFun(&secondReceiver);
  delete createIntelH264Encoder();
  EXPECT_TRUE(first.lines.empty());
  // Opening a session writes two lines, the version and the description; deleting the encoder adds
  // none.
  EXPECT_EQ(secondLines.size(), 2u);

  secondLines.clear();
  // Starts before the hook is set to null, so that output from the default function would be
  // caught here.
  StdoutCapture capture;
  SetTraceFun(nullptr);
  delete createIntelH264Encoder();
  EXPECT_EQ(capture.stop(), "") << "the default function does not come back";
  EXPECT_TRUE(secondLines.empty());
  EXPECT_TRUE(first.lines.empty());
}

// Needs another process because the default function cannot be brought back in this one once
// SetTraceFun has been called.
TEST(HwEncodeTraceHook, WithoutSetTraceFunLinesGoToStandardOutput) {
  // A fresh host process that never installs a trace function.
  std::FILE* probe = popen(TRACE_PROBE, "r");
  ASSERT_NE(probe, nullptr);
  std::string output;
  char chunk[512];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, probe)) > 0) output.append(chunk, got);
  // The probe exits with 0 only if it made an encoder, so a failure to open a session is reported
  // here and not as a mismatch of the text.
  ASSERT_EQ(pclose(probe), 0) << output;
  // Removes the leading ^, since the prefix appears twice in the full expression and the second
  // one is not at the start.
  const std::string pattern = std::string(hwencode_test::kLinePrefixPattern).substr(1);
  // The messages end in \r\n themselves, and the default function adds another newline, hence the
  // \r\n\n after each.
  const std::regex expected(
      "^" + pattern + "MFXQueryVersion\\. ret:0 version 1\\.35\r\n\n" + pattern +
      "IntelH264Encoder desc:MFX_IMPL_HARDWARE version 1\\.35\r\n\n$");
  EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

TEST(HwEncodeExports, OnlyTheFactoryAndTheTraceHookWithCNames) {
  const std::string command = std::string("nm -D --defined-only ") + HWENCODE_LIBRARY;
  std::FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    char address[64], type[8], name[512];
    // A defined symbol is printed as address, type and name; lines with fewer than three fields
    // are skipped.
    if (std::sscanf(line, "%63s %7s %511s", address, type, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  // Compares the complete set, so an extra exported symbol fails as surely as a missing one, and
  // so does a C++ mangled name.
  EXPECT_EQ(names, (std::set<std::string>{"SetTraceFun", "createIntelH264Encoder"}));
}

// Takes the way of a host that knows only the two names: it looks both up, sets the trace function
// and then creates an encoder through the plain VideoEncoder interface.
TEST(HwEncodeExports, HostFindsThemByName) {
  resetStandIn();
  void* library = dlopen(HWENCODE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create =
      reinterpret_cast<CreateIntelH264EncoderFun>(dlsym(library, "createIntelH264Encoder"));
  auto setTrace = reinterpret_cast<SetTraceFunFun>(dlsym(library, "SetTraceFun"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(setTrace, nullptr);
  secondLines.clear();
  setTrace(&secondReceiver);
  webrtc::VideoEncoder* encoder = create();
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(secondLines.size(), 2u);
  delete encoder;  // through the virtual destructor, into the plug-in's own code
  EXPECT_EQ(standIn().sessionsOpen, 0u);
  // Comes after the encoder is deleted, because its destructor is code inside this library.
  dlclose(library);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before InitGoogleTest, which removes the flags it recognizes from argv, so the call still
  // sees the complete command line.
  if (!hwencode_test::startWithRuntimeFolder(argv, MFX_STANDIN_DIR)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
