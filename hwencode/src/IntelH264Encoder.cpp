/*
 * Turns host I420 frames into H.264 pictures, one at a time, on a Media SDK hardware session. A
 * frame is converted into one reused NV12 surface, submitted, waited for, split into NAL units and
 * handed to the sink, all within a single EncodeFrame call. The session outlives the encoder
 * running on it: releasing closes the encoder alone, while a device loss replaces both and replays
 * the kept parameters. The flag for a wanted IDR frame is shared by host requests, device recovery
 * and the next submission. A null session means that frames are dropped until InitializeEncoder
 * opens a new one.
 */
#include "IntelH264Encoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "FragmentScan.h"
#include "FrameConversion.h"
#include "PluginTrace.h"

// Every format of this file begins with "%s(%d): ", filled with kSourcePath and the line.
#define ENCODER_TRACE(level, format, ...) \
  ::hwencode::trace((level), format, kSourcePath, __LINE__, ##__VA_ARGS__)

namespace {

#ifdef _WIN32
constexpr const char* kSourcePath = "..\\src\\IntelH264Encoder";
#else
constexpr const char* kSourcePath = "../src/IntelH264Encoder";
#endif

// MFXInit takes this as the lowest acceptable API version, so 1.0 admits later 1.x runtimes too.
constexpr mfxU16 kRequestedMajor = 1;
constexpr mfxU16 kRequestedMinor = 0;
constexpr mfxU32 kWaitWithoutLimit = 0xFFFFFFFF;
constexpr mfxU16 kGopPicSize = 65535;
constexpr mfxU16 kTargetUsageBestSpeed = 7;
constexpr mfxU16 kIdrFrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
// NV12 black, so that a frame smaller than the picture is framed in black, not in noise.
constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kBlackChroma = 128;

// The warning means that the SDK replaced some incompatible parameters but did start the encoder,
// so it counts as success.
bool initAccepted(mfxStatus status) {
  return status == MFX_ERR_NONE || status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}

// Rounds up to the next multiple of 32: 1080 + 31 = 1111, and clearing the low five bits gives
// 1088, while 1920 stays 1920.
mfxU16 alignUp(mfxU16 size) {
  // In 16 bits, as the Media SDK's fields are.
  return static_cast<mfxU16>(static_cast<mfxU16>(size + IntelH264Encoder::kSurfaceAlignment - 1) &
                             ~(IntelH264Encoder::kSurfaceAlignment - 1));
}

}  // namespace

IntelH264Encoder::IntelH264Encoder() {
  picture_.frameType = webrtc::kDeltaFrame;
  if (!OpenSession()) {
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): Failed to init mfxSession.");
    throw std::runtime_error("Failed to init mfxSession.");
  }
  // A constructor that throws never runs its destructor, so the session opened above has to be
  // closed by hand here.
  try {
    outputBuffer_.reset(new std::uint8_t[kOutputBufferSize]);
  } catch (...) {
    closeSession();
    throw;
  }
  picture_.buffer = outputBuffer_.get();
}

// The body runs before the members are destroyed, so the session is closed before the surface and
// output buffers it worked on are freed.
IntelH264Encoder::~IntelH264Encoder() { closeSession(); }

void IntelH264Encoder::closeSession() {
  if (session_ == nullptr) return;
  MFXClose(session_);  // also ends the session's encoder
  session_ = nullptr;
}

// Asks for a hardware implementation on whichever adapter has one, then checks what was actually
// opened. A session that turns out not to be hardware is closed again and reported as a failure.
bool IntelH264Encoder::OpenSession() {
  closeSession();
  mfxVersion requested{};
  requested.Major = kRequestedMajor;
  requested.Minor = kRequestedMinor;
  mfxStatus status = MFXInit(MFX_IMPL_HARDWARE_ANY, &requested, &session_);
  if (status != MFX_ERR_NONE) {
    ENCODER_TRACE(hwencode::kTraceFailure,
                  "%s(%d): Failed to init mfxSession. ret:%d version %u.%u\r\n", status,
                  unsigned{kRequestedMajor}, unsigned{kRequestedMinor});
    session_ = nullptr;
    return false;
  }
  // Rearms the one-time trace in EncodeFrame, so a later loss of the session is reported again.
  noSessionTraced_ = false;

  mfxVersion version{};
  status = MFXQueryVersion(session_, &version);
  ENCODER_TRACE(hwencode::kTraceInfo, "%s(%d): MFXQueryVersion. ret:%d version %u.%u\r\n", status,
                unsigned{version.Major}, unsigned{version.Minor});

  // This starting value is no accepted case below, so a query that leaves it untouched ends in
  // refusal.
  mfxIMPL implementation = MFX_IMPL_AUTO_ANY;
  MFXQueryIMPL(session_, &implementation);
  const char* description = "unknown";
  bool accepted = false;
  // The base type drops the flags that name the graphics interface; without that, a hardware
  // session carrying such a flag would match no case.
  switch (MFX_IMPL_BASETYPE(implementation)) {
    case MFX_IMPL_SOFTWARE:
      description = "software";
      break;
    case MFX_IMPL_HARDWARE:
      description = "MFX_IMPL_HARDWARE";
      accepted = true;
      break;
    case MFX_IMPL_HARDWARE2:
      description = "MFX_IMPL_HARDWARE2";
      accepted = true;
      break;
    case MFX_IMPL_HARDWARE3:
      description = "MFX_IMPL_HARDWARE3";
      accepted = true;
      break;
    case MFX_IMPL_HARDWARE4:
      description = "MFX_IMPL_HARDWARE4";
      accepted = true;
      break;
    default:
      break;
  }
  ENCODER_TRACE(hwencode::kTraceInfo, "%s(%d): IntelH264Encoder desc:%s version %u.%u\r\n",
                description, unsigned{version.Major}, unsigned{version.Minor});
  if (!accepted) {
    closeSession();
    return false;
  }
  return true;
}

// Builds the surface and the parameters from the settings, then starts the encoder on the open
// session. The kept videoParams_ is also what FullReset uses to start it again.
std::int32_t IntelH264Encoder::InitializeEncoder(const webrtc::CodecSettings* settings,
                                                 std::int32_t /*numberOfCores*/,
                                                 std::uint32_t /*maxPayloadSize*/) {
  // Runs before the null check, so a call without settings still leaves an initialised encoder
  // released.
  if (surfaceBuffer_) ReleaseEncoder();
  if (settings == nullptr) return kNoSettings;
  // After a full reset that found no session, initialising again is how the host recovers.
  if (session_ == nullptr && !OpenSession()) return kInitRefused;

  const mfxU16 width = alignUp(settings->width);
  const mfxU16 height = alignUp(settings->height);

  frameInfo_ = mfxFrameInfo{};
  frameInfo_.FourCC = MFX_FOURCC_NV12;
  frameInfo_.BitDepthLuma = 8;
  frameInfo_.BitDepthChroma = 8;
  frameInfo_.Shift = 0;
  frameInfo_.Width = width;
  frameInfo_.Height = height;
  frameInfo_.CropX = 0;
  frameInfo_.CropY = 0;
  // The crop holds the real picture size inside the aligned surface: 1080 rows of 1088 for a
  // 1080-line picture. convertIntoSurface also uses it as its limit.
  frameInfo_.CropW = settings->width;
  frameInfo_.CropH = settings->height;
  frameInfo_.FrameRateExtN = settings->maxFramerate;
  frameInfo_.FrameRateExtD = 1;
  frameInfo_.AspectRatioW = 0;
  frameInfo_.AspectRatioH = 0;
  frameInfo_.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  frameInfo_.ChromaFormat = MFX_CHROMAFORMAT_YUV420;

  surface_ = mfxFrameSurface1{};
  surface_.Info = frameInfo_;
  surface_.Data.Pitch = width;
  surface_.Data.PitchHigh = 0;
  surface_.Data.TimeStamp = static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN);
  surface_.Data.FrameOrder = static_cast<mfxU32>(MFX_FRAMEORDER_UNKNOWN);
  surface_.Data.Locked = 0;
  surface_.Data.DataFlag = 0;
  const std::size_t lumaBytes = std::size_t{width} * height;
  // NV12 chroma takes half the luma size: a 1920 x 1088 surface needs 2088960 luma bytes and
  // 1044480 chroma bytes.
  const std::size_t chromaBytes = std::size_t{width / 2u} * (height / 2u) * 2;
  try {
    surfaceBuffer_.reset(new std::uint8_t[lumaBytes + chromaBytes]);
  } catch (const std::bad_alloc&) {
    surface_.Data = mfxFrameData{};
    return kInitRefused;
  }
  std::memset(surfaceBuffer_.get(), kBlackLuma, lumaBytes);
  std::memset(surfaceBuffer_.get() + lumaBytes, kBlackChroma, chromaBytes);
  surface_.Data.Y = surfaceBuffer_.get();
  surface_.Data.UV = surface_.Data.Y + lumaBytes;
  // U and V alternate in one plane, so V starts one byte after U.
  surface_.Data.V = surface_.Data.UV + 1;

  videoParams_ = mfxVideoParam{};
  videoParams_.AsyncDepth = 1;
  videoParams_.mfx.LowPower = MFX_CODINGOPTION_OFF;
  videoParams_.mfx.FrameInfo = frameInfo_;
  videoParams_.mfx.CodecId = MFX_CODEC_AVC;
  videoParams_.mfx.CodecProfile = 0;
  videoParams_.mfx.CodecLevel = 0;
  videoParams_.mfx.NumThread = 0;
  videoParams_.mfx.TargetUsage = kTargetUsageBestSpeed;
  // Regular intra frames are 65535 frames apart, about 36 minutes at 30 frames per second; earlier
  // ones come mostly from IDR requests.
  videoParams_.mfx.GopPicSize = kGopPicSize;
  // A distance of 1 means no B-frames. Together with AsyncDepth 1, input is not held back for
  // reordering, which suits one submission and one wait per call.
  videoParams_.mfx.GopRefDist = 1;
  videoParams_.mfx.GopOptFlag = 0;
  videoParams_.mfx.IdrInterval = 0;
  videoParams_.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  videoParams_.mfx.InitialDelayInKB = 0;
  videoParams_.mfx.BufferSizeInKB = 0;
  // The SDK's rates are 16-bit; above that they are in units of BRCParamMultiplier kbit/s.
  const std::uint64_t rate = settings->maxBitrate;
  // Rounds the division up, in 64 bits so the addition cannot overflow. A rate of 100000 gives
  // multiplier 2 and TargetKbps 50000; 8000 gives 1, stored as 0, and TargetKbps 8000. A rate of 0
  // gives 0, hence the minimum of 1 in the divisor below.
  const std::uint32_t multiplier = static_cast<std::uint32_t>(std::min<std::uint64_t>((rate + 0xFFFE) / 0xFFFF, 0xFFFF));
  videoParams_.mfx.BRCParamMultiplier = static_cast<mfxU16>(multiplier <= 1 ? 0 : multiplier);
  videoParams_.mfx.TargetKbps = static_cast<mfxU16>(std::min<std::uint64_t>(rate / std::max<std::uint32_t>(multiplier, 1), 0xFFFF));
  videoParams_.mfx.MaxKbps = 0;
  videoParams_.mfx.NumSlice = 0;
  videoParams_.mfx.NumRefFrame = 1;
  videoParams_.mfx.EncodedOrder = 0;
  videoParams_.Protected = 0;
  // Input planes are plain memory pointers, so the session needs no frame allocator.
  videoParams_.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  videoParams_.ExtParam = nullptr;
  videoParams_.NumExtParam = 0;

  const mfxStatus status = MFXVideoENCODE_Init(session_, &videoParams_);
  if (initAccepted(status)) {
    payloadType_ = settings->payloadType;
    return 0;
  }
  if (status == MFX_ERR_INVALID_VIDEO_PARAM)
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): MFX_ERR_INVALID_VIDEO_PARAM");
  else
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): MFXVideoENCODE_Init return %d", status);
  // Refused: back to the released state, ready for another InitializeEncoder.
  ReleaseEncoder();
  return kInitRefused;
}

std::int32_t IntelH264Encoder::SetEncodedSink(webrtc::EncodedSink* sink) {
  sink_ = sink;
  return 0;
}

// The encoder is closed before its surface memory is freed. Calling this with no encoder running
// is harmless, as the SDK's status is ignored. The session and the sink are kept for the next
// InitializeEncoder.
std::int32_t IntelH264Encoder::ReleaseEncoder() {
  if (session_ != nullptr) MFXVideoENCODE_Close(session_);
  surfaceBuffer_.reset();
  surface_.Data.Y = nullptr;
  surface_.Data.UV = nullptr;
  surface_.Data.V = nullptr;
  return 0;
}

std::int32_t IntelH264Encoder::EncodeFrame(const webrtc::VideoFrame& frame,
                                           const webrtc::CodecSpecificInfo* info,
                                           const std::vector<webrtc::VideoFrameType>* /*types*/) {
  if (session_ == nullptr) {
    if (!noSessionTraced_) {
      ENCODER_TRACE(hwencode::kTraceFailure,
                    "%s(%d): IntelH264Encoder has no mfxSession, frames are dropped\n");
      noSessionTraced_ = true;
    }
    return 1;
  }
  // Without a surface buffer the conversion is skipped and the submission below fails, as the
  // session has no encoder, so the frame is dropped there. A frame refused here was never
  // submitted, so a pending IDR request stays pending.
  if (surfaceBuffer_ && !hwencode::convertIntoSurface(frame, surface_)) {
    ENCODER_TRACE(hwencode::kTraceRefused, "%s(%d): EncodeFrame refused a frame of %dx%d\n",
                  frame.width(), frame.height());
    return 1;
  }

  // A fresh bitstream has offset and length 0, so each picture overwrites the last one from the
  // start of the buffer, where picture_.buffer points.
  mfxBitstream bitstream{};
  bitstream.Data = outputBuffer_.get();
  bitstream.MaxLength = kOutputBufferSize;
  mfxSyncPoint syncPoint = nullptr;
  // Declared outside the branch because the submission is asynchronous and receives its address;
  // it has to live until the wait below is over.
  mfxEncodeCtrl idrControl{};
  mfxEncodeCtrl* control = nullptr;
  if (idrRequested_) {
    idrControl.FrameType = kIdrFrameType;
    control = &idrControl;
  }
  mfxStatus status =
      MFXVideoENCODE_EncodeFrameAsync(session_, control, &surface_, &bitstream, &syncPoint);
  idrRequested_ = false;
  if (status != MFX_ERR_NONE) {
    if (status == MFX_WRN_DEVICE_BUSY) {
      ENCODER_TRACE(hwencode::kTraceRefused,
                    "%s(%d): MFXVideoENCODE_EncodeFrameAsync return MFX_WRN_DEVICE_BUSY\n");
      // Holds the host thread for at least 10 ms to let the device catch up. The frame is not
      // submitted again.
      for (int sleep = 0; sleep < kBusySleeps; ++sleep)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ENCODER_TRACE(hwencode::kTraceRefused, "%s(%d): MFXVideoENCODE_EncodeFrameAsync return %d\n",
                    status);
    }
    return 1;
  }

  // The submission only queues the work; the output bytes and DataLength may be read once this
  // wait succeeds.
  status = MFXVideoCORE_SyncOperation(session_, syncPoint, kWaitWithoutLimit);
  if (status != MFX_ERR_NONE) {
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): MFXVideoCORE_SyncOperation return %d\n",
                  status);
    // Only these two statuses rebuild the session. After other failures it is kept, and the frame
    // simply yields no picture.
    if (status == MFX_ERR_DEVICE_FAILED || status == MFX_ERR_DEVICE_LOST) {
      const int reset = FullReset();
      ENCODER_TRACE(hwencode::kTraceInfo, "%s(%d): Reset when sts:%d res_fullrst %d\n", status,
                    reset);
    }
    return 0;
  }

  // A runtime never reports more than the capacity it was given; the bound keeps the scan and
  // the host inside the buffer even if one did.
  picture_.length = std::min<std::uint32_t>(bitstream.DataLength, kOutputBufferSize);
  // Starts empty, as scanFragments requires, and is freed on return, after the sink has used it.
  webrtc::FragmentTable fragments;
  try {
    hwencode::scanFragments(picture_.buffer, picture_.length, payloadType_, fragments);
  } catch (const std::bad_alloc&) {
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): no memory for the fragment table\n");
    return 1;
  }
  // Can be copied straight from the input because the picture just finished belongs to this very
  // frame.
  picture_.timestamp = frame.timestamp();
  if (sink_ != nullptr) sink_->onEncoded(picture_, info, &fragments);
  return 0;
}

// Closes the old encoder, replaces the session and starts a new encoder from videoParams_. The
// surface and its buffer are reused as they are.
int IntelH264Encoder::FullReset() {
  ENCODER_TRACE(hwencode::kTraceInfo, "%s(%d): IntelH264Encoder::FullReset");
  if (session_ != nullptr) MFXVideoENCODE_Close(session_);
  // On failure session_ is null while the surface buffer is still held; EncodeFrame returns before
  // touching it, and the next InitializeEncoder frees it.
  if (!OpenSession()) return kResetFailed;
  const mfxStatus status = MFXVideoENCODE_Init(session_, &videoParams_);
  if (initAccepted(status)) {
    // The new encoder has no reference pictures from the old one. EncodeFrame cleared the flag
    // before its wait, so this request lasts until the next submission.
    idrRequested_ = true;
    ENCODER_TRACE(hwencode::kTraceInfo, "%s(%d): IntelH264Encoder::FullReset ok");
    return 0;
  }
  if (status == MFX_ERR_INVALID_VIDEO_PARAM)
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): MFX_ERR_INVALID_VIDEO_PARAM\n");
  else
    ENCODER_TRACE(hwencode::kTraceFailure, "%s(%d): MFXVideoENCODE_Init return %d\n", status);
  // A session without an encoder would only fail every submission: drop it.
  closeSession();
  return kResetFailed;
}

std::int32_t IntelH264Encoder::UpdateChannelState(std::uint32_t /*packetLoss*/,
                                                  std::int64_t /*roundTripMs*/) {
  return 0;
}

// The encoder keeps the rates of its last InitializeEncoder.
std::int32_t IntelH264Encoder::UpdateTargetRates(std::uint32_t /*bitrateKbps*/,
                                                 std::uint32_t /*frameRate*/) {
  return 0;
}

// Several requests before the next submission merge into one IDR frame.
std::int32_t IntelH264Encoder::RequestIdrFrame() {
  idrRequested_ = true;
  return 0;
}

std::int32_t IntelH264Encoder::ForceIdrFrame() { return RequestIdrFrame(); }
