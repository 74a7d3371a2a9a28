/*
 * Checks a profile against the encoder's bounds and turns it into encoder settings; profileFault()
 * has to pass before encoderSettings(), which checks nothing itself and relies on those bounds for
 * its casts to int.
 */
#include "ProfileLimits.h"

#include <algorithm>
#include <thread>

namespace media {

namespace {

bool sideOk(unsigned side) { return side == 0 || (side >= kMinSide && side <= kMaxSide); }

int x264Threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() returns 0 when the count is unknown, which becomes 1 here; 16 cores
  // give 4.
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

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

EncoderSettings encoderSettings(const StreamProfile& profile, int pictureWidth, int pictureHeight) {
  EncoderSettings settings;
  // Both sides must be set: 1280x0 takes the picture's size for both. Clearing the lowest bit
  // makes a side even, as I420's halved chroma planes need: 1367 becomes 1366.
  if (profile.width != 0 && profile.height != 0) {
    settings.width = static_cast<int>(profile.width) & ~1;
    settings.height = static_cast<int>(profile.height) & ~1;
  } else {
    settings.width = pictureWidth & ~1;
    settings.height = pictureHeight & ~1;
  }
  settings.framerate = static_cast<int>(profile.framerate);
  settings.preset = static_cast<int>(profile.preset);
  settings.crf = static_cast<int>(profile.rf);
  settings.maxKbps = static_cast<int>(profile.maxbitrate);
  settings.threads = x264Threads();
  return settings;
}

}  // namespace media
