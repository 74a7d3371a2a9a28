#pragma once
// The profiles the media library can encode, and the encoder settings a profile gives. A
// profile outside these bounds is refused with a trace at level 2 and the last good one stays
// in force.
#include "Encoder.h"
#include "StreamProfile.h"

namespace media {

constexpr unsigned kMinFramerate = 1;
constexpr unsigned kMaxFramerate = 240;
constexpr unsigned kMinSide = 16;  // a width or height is 0 (the monitor's own) or in this range
constexpr unsigned kMaxSide = 8192;
constexpr unsigned kMinKbps = 100;
constexpr unsigned kMaxKbps = 1000000;
constexpr unsigned kMaxPreset = 9;  // x264's presets, ultrafast to placebo
constexpr unsigned kMaxCrf = 51;

// Null when `profile` can be encoded, else what is wrong with it ("framerate", ...).
const char* profileFault(const StreamProfile& profile);

// The settings that encode pictures of pictureWidth x pictureHeight at `profile`: the profile's
// size when it has one, else the picture's, rounded down to even sides.
EncoderSettings encoderSettings(const StreamProfile& profile, int pictureWidth, int pictureHeight);

}  // namespace media
