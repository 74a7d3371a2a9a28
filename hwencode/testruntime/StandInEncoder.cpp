/*
 * Turns NV12 surfaces into H.264 pictures appended to a caller's bitstream, either through libx264
 * or, for benchmarks, from fixed bytes. checkEncodeParams judges parameters without keeping state;
 * open must succeed before encode is called and decides which of the two sources serves until
 * close. encode gathers one whole picture in picture_, and append then copies it out in one piece
 * or not at all. Each call yields its own picture, so the x264 settings must allow no delay.
 */
#include "StandInEncoder.h"

#include <climits>

#include <algorithm>

#include <cstring>

namespace standin {

namespace {

// Applies to the surface size, not the crop: a height of 1088 passes, while 1080 leaves a
// remainder of 24 and is refused.
constexpr mfxU16 kAlignment = 32;
constexpr mfxU16 kMaxSize = 4096;
constexpr mfxU16 kMaxRefFrames = 16;

// Canned pictures (benchmarks): the shape of a stream without the cost of producing one.
constexpr std::uint8_t kAud[] = {0, 0, 0, 1, 0x09, 0xF0};
constexpr std::uint8_t kSps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F};
constexpr std::uint8_t kPps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
constexpr std::uint8_t kIdrHeader[] = {0, 0, 0, 1, 0x65};
constexpr std::uint8_t kSliceHeader[] = {0, 0, 0, 1, 0x41};
// With their headers, a canned key picture comes to 32 + 60000 = 60032 bytes and any other to 11 +
// 15000 = 15011.
constexpr std::size_t kCannedIdrPayload = 60000;
constexpr std::size_t kCannedSlicePayload = 15000;
// Not zero, so the filler can never form a start code.
constexpr std::uint8_t kCannedByte = 0x5A;

// The lower the target usage, the slower the preset; 0, which leaves the choice to the runtime,
// shares the fastest one with 7.
const char* presetFor(mfxU16 targetUsage) {
  switch (targetUsage) {
    case MFX_TARGETUSAGE_1: return "slower";
    case MFX_TARGETUSAGE_2: return "slow";
    case MFX_TARGETUSAGE_3: return "medium";
    case MFX_TARGETUSAGE_4: return "fast";
    case MFX_TARGETUSAGE_5: return "faster";
    case MFX_TARGETUSAGE_6: return "veryfast";
    default: return "superfast";  // MFX_TARGETUSAGE_7 and the runtime's choice
  }
}

void put(std::vector<std::uint8_t>& picture, const std::uint8_t* bytes, std::size_t size) {
  picture.insert(picture.end(), bytes, bytes + size);
}

}  // namespace

mfxStatus checkEncodeParams(const mfxVideoParam& params) {
  const mfxInfoMFX& mfx = params.mfx;
  const mfxFrameInfo& info = mfx.FrameInfo;
  // A crop of 1920x1080 in a 1920x1088 surface passes. Offsets and sizes of the crop must be even
  // because 4:2:0 chroma covers two pixels each way. The 16-bit sums are computed as int and
  // cannot wrap.
  const bool valid =
      mfx.CodecId == MFX_CODEC_AVC && params.IOPattern == MFX_IOPATTERN_IN_SYSTEM_MEMORY &&
      params.Protected == 0 && (params.NumExtParam == 0 || params.ExtParam != nullptr) &&
      info.FourCC == MFX_FOURCC_NV12 && info.ChromaFormat == MFX_CHROMAFORMAT_YUV420 &&
      info.PicStruct == MFX_PICSTRUCT_PROGRESSIVE &&
      (info.BitDepthLuma == 0 || info.BitDepthLuma == 8) &&
      (info.BitDepthChroma == 0 || info.BitDepthChroma == 8) && info.Shift == 0 &&
      info.Width != 0 && info.Height != 0 && info.Width % kAlignment == 0 &&
      info.Height % kAlignment == 0 && info.Width <= kMaxSize && info.Height <= kMaxSize &&
      info.CropW != 0 && info.CropH != 0 && info.CropW % 2 == 0 && info.CropH % 2 == 0 &&
      info.CropX % 2 == 0 && info.CropY % 2 == 0 && info.CropX + info.CropW <= info.Width &&
      info.CropY + info.CropH <= info.Height && info.FrameRateExtN != 0 &&
      info.FrameRateExtD != 0 &&
      (mfx.LowPower == 0 || mfx.LowPower == MFX_CODINGOPTION_ON ||
       mfx.LowPower == MFX_CODINGOPTION_OFF) &&
      mfx.TargetUsage <= MFX_TARGETUSAGE_7 && mfx.GopRefDist <= 1 &&
      mfx.NumRefFrame <= kMaxRefFrames && mfx.NumSlice <= 1 && mfx.EncodedOrder == 0 &&
      (mfx.RateControlMethod == MFX_RATECONTROL_CBR ||
       mfx.RateControlMethod == MFX_RATECONTROL_VBR) &&
      mfx.TargetKbps != 0 && (mfx.MaxKbps == 0 || mfx.MaxKbps >= mfx.TargetKbps);
  return valid ? MFX_ERR_NONE : MFX_ERR_INVALID_VIDEO_PARAM;
}

Encoder::~Encoder() { close(); }

bool Encoder::open(const mfxVideoParam& params, int threads, bool canned) {
  // Makes open usable on an encoder that is already running.
  close();
  params_ = params;
  // Room for the largest picture up front, so that encoding allocates nothing per frame.
  picture_.reserve(std::size_t{params.mfx.FrameInfo.Width} * params.mfx.FrameInfo.Height * 2);
  if (canned) {
    canned_ = true;
    return true;
  }
  const mfxInfoMFX& mfx = params.mfx;
  const mfxFrameInfo& info = mfx.FrameInfo;
  x264_param_t x264Params;
  // The zerolatency tuning turns off lookahead and frame delay, so each picture comes out of the
  // call that put it in; encode relies on this.
  if (x264_param_default_preset(&x264Params, presetFor(mfx.TargetUsage), "zerolatency") < 0)
    return false;
  x264Params.i_log_level = X264_LOG_NONE;
  x264Params.i_threads = threads;
  // x264 is given the crop size, so the alignment rows and columns never reach the picture.
  x264Params.i_width = info.CropW;
  x264Params.i_height = info.CropH;
  x264Params.i_csp = X264_CSP_NV12;
  x264Params.i_fps_num = info.FrameRateExtN;
  x264Params.i_fps_den = info.FrameRateExtD;
  // Rate control goes by the frame rate, not by timestamps, so a plain picture counter is enough
  // for i_pts.
  x264Params.b_vfr_input = 0;
  x264Params.i_keyint_max = mfx.GopPicSize != 0 ? mfx.GopPicSize : X264_KEYINT_MAX_INFINITE;
  // A runtime puts IDR frames where the GOP and the caller say, not at scene cuts.
  x264Params.i_scenecut_threshold = 0;
  x264Params.i_bframe = 0;
  x264Params.i_frame_reference = mfx.NumRefFrame != 0 ? mfx.NumRefFrame : 1;
  x264Params.b_aud = 1;
  x264Params.b_repeat_headers = 1;
  x264Params.b_annexb = 1;
  x264Params.rc.i_rc_method = X264_RC_ABR;
  // Rates count in units of BRCParamMultiplier kbit/s (0 means 1).
  const long multiplier = mfx.BRCParamMultiplier != 0 ? mfx.BRCParamMultiplier : 1;
  // Capped because the product can exceed an int: 65535 * 65535 is 4294836225.
  const auto kbps = [multiplier](mfxU16 rate) { return static_cast<int>(std::min<long>(rate * multiplier, INT_MAX)); };
  x264Params.rc.i_bitrate = kbps(mfx.TargetKbps);
  // CBR without a maximum is held to its target; VBR without one gets no buffer limit. A buffer
  // equal to the maximum rate holds one second: 4000 kbit at 4000 kbit/s.
  if (mfx.RateControlMethod == MFX_RATECONTROL_CBR || mfx.MaxKbps != 0) {
    x264Params.rc.i_vbv_max_bitrate = mfx.MaxKbps != 0 ? kbps(mfx.MaxKbps) : kbps(mfx.TargetKbps);
    x264Params.rc.i_vbv_buffer_size = x264Params.rc.i_vbv_max_bitrate;
  }
  x264_ = x264_encoder_open(&x264Params);
  nextPts_ = 0;
  return x264_ != nullptr;
}

// Can be called repeatedly, and after a failed open, because the null pointer is skipped.
void Encoder::close() {
  if (x264_ != nullptr) x264_encoder_close(x264_);
  x264_ = nullptr;
  canned_ = false;
  cannedStarted_ = false;
}

mfxStatus Encoder::encode(const mfxFrameSurface1& surface, bool idr, mfxBitstream& bitstream) {
  picture_.clear();
  const mfxFrameInfo& crop = params_.mfx.FrameInfo;
  bool keyPicture = idr;
  if (canned_) {
    // The first picture after open is a key picture even when nobody asked, as a stream has to
    // start with one.
    keyPicture = idr || !cannedStarted_;
    cannedStarted_ = true;
    put(picture_, kAud, sizeof kAud);
    if (keyPicture) {
      put(picture_, kSps, sizeof kSps);
      put(picture_, kPps, sizeof kPps);
      put(picture_, kIdrHeader, sizeof kIdrHeader);
    } else {
      put(picture_, kSliceHeader, sizeof kSliceHeader);
    }
    picture_.resize(picture_.size() + (keyPicture ? kCannedIdrPayload : kCannedSlicePayload),
                    kCannedByte);
  } else {
    const mfxU16 pitch = surface.Data.Pitch;
    x264_picture_t input;
    x264_picture_init(&input);
    input.img.i_csp = X264_CSP_NV12;
    input.img.i_plane = 2;
    input.img.plane[0] = surface.Data.Y + std::size_t{crop.CropY} * pitch + crop.CropX;
    // Chroma has half the rows, but each pair of pixels takes two bytes, so CropX is used
    // unhalved. With pitch 1920 and crop offset 16,8, luma starts at 15376 and chroma at 7696.
    input.img.plane[1] = surface.Data.UV + std::size_t{crop.CropY / 2u} * pitch + crop.CropX;
    input.img.i_stride[0] = pitch;
    input.img.i_stride[1] = pitch;
    input.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    input.i_pts = nextPts_++;
    x264_picture_t output;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    // Zero means x264 held the picture back, which counts as a failure here.
    if (x264_encoder_encode(x264_, &nals, &nalCount, &input, &output) <= 0)
      return MFX_ERR_UNDEFINED_BEHAVIOR;
    // Taken from the output because x264 also starts key pictures by itself when the GOP is full.
    keyPicture = output.b_keyframe != 0;
    for (int n = 0; n < nalCount; ++n) {
      // x264 announces itself in a user-data SEI; a hardware runtime writes no such unit.
      if (nals[n].i_type == NAL_SEI) continue;
      // Copied at once, since x264 owns the payload and reuses it on the next call.
      put(picture_, nals[n].p_payload, static_cast<std::size_t>(nals[n].i_payload));
    }
  }
  return append(picture_.data(), picture_.size(), keyPicture, surface.Data.TimeStamp, bitstream);
}

mfxStatus Encoder::append(const std::uint8_t* bytes, std::size_t size, bool idr,
                          mfxU64 timeStamp, mfxBitstream& bitstream) {
  const std::size_t used = std::size_t{bitstream.DataOffset} + bitstream.DataLength;
  // The second test keeps the subtraction from wrapping. With MaxLength 100000 and 50000 used, a
  // picture of 60032 bytes is refused and the bitstream stays unchanged.
  if (bitstream.Data == nullptr || used > bitstream.MaxLength ||
      bitstream.MaxLength - used < size)
    return MFX_ERR_NOT_ENOUGH_BUFFER;
  std::memcpy(bitstream.Data + used, bytes, size);
  bitstream.DataLength += static_cast<mfxU32>(size);
  bitstream.TimeStamp = timeStamp;
  bitstream.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  bitstream.FrameType = idr ? MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR
                            : MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
  return MFX_ERR_NONE;
}

}  // namespace standin
