/*
 * Encodes I420 pictures to H.264 with x264, set up so that a picture comes out of the call that
 * put it in. start() opens an encoder from the settings, update() changes it in place where it can
 * and otherwise starts anew, and encode() feeds one picture and describes the resulting NAL units.
 * The settings kept from the last success decide both what update() must do and which picture size
 * encode() accepts.
 */
#include "X264Encoder.h"

#include <x264.h>

#include <algorithm>

#include "KeyFramePacer.h"
#include "MediaTrace.h"

namespace media {

namespace {

bool fillParameters(const EncoderSettings& settings, x264_param_t& param) {
  const int preset = std::clamp(settings.preset, 0, 9);
  if (x264_param_default_preset(&param, x264_preset_names[preset], "zerolatency") < 0) return false;
  param.i_log_level = X264_LOG_NONE;
  param.i_width = settings.width;
  param.i_height = settings.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<std::uint32_t>(settings.framerate);
  param.i_fps_den = 1;
  // One tick of the time base is one frame, which is why encode() can simply count pts up by one.
  param.i_timebase_num = 1;
  param.i_timebase_den = static_cast<std::uint32_t>(settings.framerate);
  param.b_vfr_input = 0;
  param.i_threads = std::max(settings.threads, 1);
  // Threads share the slices of one picture instead of working on several pictures at once, which
  // would delay output. No lookahead and no B-frames serve the same end: nothing waits for a later
  // picture.
  param.b_sliced_threads = 1;
  param.i_sync_lookahead = 0;
  param.rc.i_lookahead = 0;
  param.i_bframe = 0;
  param.rc.b_mb_tree = 0;
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = static_cast<float>(std::clamp(settings.crf, 0, 51));
  // The buffer is in kbit: 6000 kbit/s at 60 fps gives 100. The outer max keeps it at 1 or more
  // where the division yields 0, as for 30 kbit/s at 60 fps.
  param.rc.i_vbv_max_bitrate = settings.maxKbps;
  // About one frame of buffer: a picture may not burst far above the rate.
  param.rc.i_vbv_buffer_size = std::max(settings.maxKbps / std::max(settings.framerate, 1), 1);
  param.i_keyint_max = settings.framerate * KeyFramePacer::kKeyIntervalSeconds;
  param.i_keyint_min = 1;
  param.b_intra_refresh = 0;
  // SPS and PPS go out with every key picture, so a receiver can begin decoding at any of them.
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  param.b_aud = 0;
  return x264_param_apply_profile(&param, "high") == 0;
}

}  // namespace

X264Encoder::~X264Encoder() { close(); }

void X264Encoder::close() {
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
  encoder_ = nullptr;
}

// The old encoder is closed first, so after a failure there is none: encode() then fails, and the
// next update() tries a full start again.
int X264Encoder::start(const EncoderSettings& settings) {
  close();
  x264_param_t param;
  if (!fillParameters(settings, param)) {
    trace(kTraceFailure, "X264Encoder::start: no parameters for preset %d", settings.preset);
    return kEncoderFailed;
  }
  encoder_ = x264_encoder_open(&param);
  if (encoder_ == nullptr) {
    trace(kTraceFailure, "X264Encoder::start: x264 refused %dx%d at %d fps", settings.width,
          settings.height, settings.framerate);
    return kEncoderFailed;
  }
  settings_ = settings;
  pts_ = 0;
  trace(kTraceInfo, "X264Encoder::start: %dx%d %d fps preset %s crf %d vbv %d kbit/s, %d threads",
        settings.width, settings.height, settings.framerate,
        x264_preset_names[std::clamp(settings.preset, 0, 9)], settings.crf, settings.maxKbps,
        param.i_threads);
  return 0;
}

int X264Encoder::update(const EncoderSettings& settings) {
  if (encoder_ == nullptr) return start(settings);
  if (settings == settings_) return 0;
  // The old settings with the new crf and maxKbps put in equal the new ones only if nothing else
  // differs; any other change needs a new encoder.
  EncoderSettings inPlace = settings_;
  inPlace.crf = settings.crf;
  inPlace.maxKbps = settings.maxKbps;
  if (inPlace != settings) return start(settings);
  // Only rate and quality changed: x264 takes them without a new stream.
  x264_param_t param;
  // Starting from the parameters in use leaves everything but the three rate fields as it is.
  x264_encoder_parameters(encoder_, &param);
  param.rc.f_rf_constant = static_cast<float>(std::clamp(settings.crf, 0, 51));
  param.rc.i_vbv_max_bitrate = settings.maxKbps;
  param.rc.i_vbv_buffer_size = std::max(settings.maxKbps / std::max(settings.framerate, 1), 1);
  if (x264_encoder_reconfig(encoder_, &param) < 0) return start(settings);
  settings_ = settings;
  trace(kTraceInfo, "X264Encoder::update: crf %d vbv %d kbit/s", settings.crf, settings.maxKbps);
  return 0;
}

// The result points into x264's own memory, so `out` must be used before the next encode() or
// before the encoder is closed.
int X264Encoder::encode(const I420Frame& frame, bool keyFrame, EncodedFrame& out) {
  if (encoder_ == nullptr || frame.width != settings_.width || frame.height != settings_.height)
    return kEncoderFailed;
  x264_picture_t input;
  x264_picture_init(&input);
  input.img.i_csp = X264_CSP_I420;
  input.img.i_plane = 3;
  input.img.plane[0] = const_cast<std::uint8_t*>(frame.y);
  input.img.plane[1] = const_cast<std::uint8_t*>(frame.u);
  input.img.plane[2] = const_cast<std::uint8_t*>(frame.v);
  input.img.i_stride[0] = frame.strideY;
  input.img.i_stride[1] = frame.strideU;
  input.img.i_stride[2] = frame.strideV;
  input.i_pts = pts_++;
  // x264 may also choose a key picture by itself, so out.keyFrame is taken from the output, not
  // from this request.
  input.i_type = keyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_picture_t output;
  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  const int bytes = x264_encoder_encode(encoder_, &nals, &nalCount, &input, &output);
  if (bytes < 0) {
    trace(kTraceFailure, "X264Encoder::encode: x264 failed (%d)", bytes);
    return kEncoderFailed;
  }
  if (bytes == 0 || nalCount == 0) return kNoPicture;
  // x264 lays the NAL units of one picture out one after the other in one buffer.
  const std::uint8_t* base = nals[0].p_payload;
  out.data = base;
  out.size = static_cast<std::size_t>(bytes);
  out.nals.clear();
  for (int i = 0; i < nalCount; ++i) {
    // Sizes from x264 include the start code, while the entries in out.nals skip it: a first unit
    // of 30 bytes with a long code becomes offset 4, size 26. out.data and out.size still cover
    // the start codes.
    const int startCode = nals[i].b_long_startcode ? 4 : 3;
    if (nals[i].i_payload <= startCode) continue;
    out.nals.push_back({static_cast<std::uint32_t>(nals[i].p_payload - base + startCode),
                        static_cast<std::uint32_t>(nals[i].i_payload - startCode)});
  }
  out.keyFrame = output.b_keyframe != 0;
  out.width = frame.width;
  out.height = frame.height;
  out.captureTimeUs = frame.captureTimeUs;
  return kEncodedPicture;
}

}  // namespace media
