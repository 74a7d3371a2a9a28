#include "ProfileLimits.h"

namespace media {

namespace {

bool sideOk(unsigned side) { return side == 0 || (side >= kMinSide && side <= kMaxSide); }

}  // namespace

const char* profileFault(const StreamProfile& profile) {
  if (profile.framerate < kMinFramerate || profile.framerate > kMaxFramerate) return "framerate";
  if (!sideOk(profile.width)) return "width";
  if (!sideOk(profile.height)) return "height";
  if (profile.maxbitrate < kMinKbps || profile.maxbitrate > kMaxKbps) return "maxbitrate";
  if (profile.preset > kMaxPreset) return "preset";
  if (profile.rf > kMaxCrf) return "rf";
  return nullptr;
}

}  // namespace media
