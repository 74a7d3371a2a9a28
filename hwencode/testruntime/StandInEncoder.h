#pragma once
// The stand-in runtime's AVC encoder: parameter checks as a hardware runtime makes them, and
// NV12 surfaces encoded by libx264 into Annex B pictures.
#include <mfxstructures.h>
#include <stdint.h>  // x264.h needs it first

#include <x264.h>

#include <cstdint>
#include <vector>

namespace standin {

// MFX_ERR_NONE when a runtime would accept `params` for an AVC encoder fed from system memory:
// NV12 4:2:0 progressive 8-bit frames with sizes aligned to 32 and a crop inside them, a frame
// rate, a rate control with its bitrate, and the coding options this encoder offers.
// MFX_ERR_INVALID_VIDEO_PARAM otherwise.
mfxStatus checkEncodeParams(const mfxVideoParam& params);

class Encoder {
 public:
  Encoder() = default;
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Opens x264 for checked `params`; false when x264 refuses them.
  bool open(const mfxVideoParam& params, int threads, bool canned);
  void close();
  bool isOpen() const { return x264_ != nullptr || canned_; }
  const mfxVideoParam& params() const { return params_; }

  // Encodes the crop area of `surface` and appends the picture to `bitstream`. An IDR picture
  // when `idr` (or when x264 decides one, as for the first picture).
  // MFX_ERR_NOT_ENOUGH_BUFFER when the picture does not fit, MFX_ERR_UNDEFINED_BEHAVIOR when
  // x264 fails.
  mfxStatus encode(const mfxFrameSurface1& surface, bool idr, mfxBitstream& bitstream);

 private:
  mfxStatus append(const std::uint8_t* bytes, std::size_t size, bool idr, mfxU64 timeStamp,
                   mfxBitstream& bitstream);

  mfxVideoParam params_{};
  x264_t* x264_ = nullptr;
  bool canned_ = false;
  bool cannedStarted_ = false;
  std::int64_t nextPts_ = 0;
  std::vector<std::uint8_t> picture_;  // reused: one picture's NAL units without x264's SEI
};

}  // namespace standin
