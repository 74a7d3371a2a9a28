#include "KeyFramePacer.h"

#include <algorithm>

namespace media {

int KeyFramePacer::gap(int framerate) {
  const long long frames = (static_cast<long long>(std::max(framerate, 1)) * kMinIntervalMs + 999) / 1000;
  return static_cast<int>(std::clamp<long long>(frames, 1, kLongAgo));
}

bool KeyFramePacer::keyFrameDue(int framerate) {
  // Taken before the picture is encoded: a request that comes while an IDR is being made may be
  // about a loss of that very IDR, so only the requests taken here count as answered by it.
  if (requested_.exchange(false, std::memory_order_relaxed)) waiting_ = true;
  const long long period = static_cast<long long>(std::max(framerate, 1)) * kKeyIntervalSeconds;
  return (waiting_ && sinceKeyFrame_ >= gap(framerate)) || sinceKeyFrame_ >= period;
}

void KeyFramePacer::encoded(bool keyFrame) {
  if (keyFrame) {
    waiting_ = false;
    sinceKeyFrame_ = 1;
  } else if (sinceKeyFrame_ < kLongAgo) {
    ++sinceKeyFrame_;
  }
}

void KeyFramePacer::reset() {
  requested_.store(false, std::memory_order_relaxed);
  waiting_ = false;
  sinceKeyFrame_ = kLongAgo;
}

}  // namespace media
