#include "MediaStream.h"

#include <algorithm>
#include <chrono>

#include "MediaClock.h"
#include "MediaTrace.h"
#include "platform/ThreadName.h"

namespace media {

MediaStream::MediaStream(StreamStatistics& statistics)
    : statistics_(statistics), capture_(statistics), encode_(statistics, keyFrames_) {}

MediaStream::~MediaStream() { stop(); }

void MediaStream::start(const StreamSetup& setup) {
  if (running_.load()) {
    trace(kTraceRefused, "MediaStream::start: already running");
    return;
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
    pending_ = setup;
    changes_ = Changes{};
  }
  setup_ = setup;
  keyFrames_.reset();
  running_.store(true);
  statistics_.setRunning(true);
  thread_ = std::thread([this] { run(); });
}

void MediaStream::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  capture_.interrupt();
  if (thread_.joinable()) thread_.join();
  if (running_.exchange(false)) trace(kTraceInfo, "MediaStream::stop: stopped");
  statistics_.setRunning(false);
}

void MediaStream::changeProfile(const StreamProfile& profile) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.profile = profile;
  changes_.profile = true;
}

void MediaStream::changeScreen(int screen) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.screen = screen;
  changes_.screen = true;
}

void MediaStream::changeEncoder(EncoderChoice encoder) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.encoder = encoder;
  changes_.encoder = true;
}

void MediaStream::displayChanged(const StreamProfile& profile) {
  std::lock_guard<std::mutex> guard(lock_);
  pending_.profile = profile;
  changes_.profile = true;
  changes_.display = true;
}

void MediaStream::run() {
  platform::nameCurrentThread("media");
  trace(kTraceInfo, "MediaStream: streaming to %s:%u at %u fps", setup_.ip.c_str(), setup_.port,
        setup_.profile.framerate);
  slot_.open();
  std::thread encoding([this, ip = setup_.ip, port = setup_.port] { runEncode(ip, port); });
  capture_.begin();
  std::int64_t start = nowMicros();
  capture_.open(setup_.screen, start);
  std::int64_t next = start;
  const auto periodOf = [](const StreamProfile& profile) {
    return std::int64_t{1000000} / std::max<std::uint32_t>(profile.framerate, 1);
  };
  std::int64_t period = periodOf(setup_.profile);
  // What the encode stage must do before the next picture that reaches it.
  bool restartEncoder = false;
  bool keyFrame = true;
  while (!capture_.ended()) {
    Changes changes;
    {
      std::unique_lock<std::mutex> guard(lock_);
      const auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(next));
      wake_.wait_until(guard, deadline, [this] { return stopping_; });
      if (stopping_) break;
      changes = changes_;
      changes_ = Changes{};
      if (changes.profile) setup_.profile = pending_.profile;
      if (changes.screen) setup_.screen = pending_.screen;
      if (changes.encoder) setup_.encoder = pending_.encoder;
    }
    const std::int64_t now = nowMicros();
    if (changes.profile) period = periodOf(setup_.profile);
    if (changes.screen || changes.display) {
      capture_.open(setup_.screen, now);
      keyFrame = true;
    }
    if (changes.encoder || changes.display) restartEncoder = true;
    // Frames whose time passed while the last one was taken are dropped, not made late.
    if (now >= next + period) {
      const std::int64_t missed = (now - next) / period;
      statistics_.dropped(static_cast<std::uint64_t>(missed));
      next += missed * period;
    }
    next += period;
    StagedPicture picture;
    picture.profile = setup_.profile;
    picture.encoder = setup_.encoder;
    if (!capture_.take(now, picture)) {
      if (capture_.ended()) break;
      statistics_.dropped();
    } else {
      picture.restartEncoder = restartEncoder;
      picture.keyFrame = picture.keyFrame || keyFrame;
      restartEncoder = keyFrame = false;
      // The encoder had not taken the last picture: it goes, this newer one takes its place.
      if (slot_.put(picture)) statistics_.dropped();
    }
    statistics_.tick(nowMicros());
  }
  if (slot_.close()) statistics_.dropped();
  encoding.join();
  capture_.end();
  slot_.release();
  // A capture that ended leaves the stream started until stop(): the host reads the end from
  // the statistics and stops the mirroring, which hangs up the box's call; were isRunning 0
  // here, that stop would find nothing to stop and the call would stay up.
  trace(kTraceInfo, "MediaStream: media thread ends");
}

void MediaStream::runEncode(const std::string& ip, std::uint16_t port) {
  platform::nameCurrentThread("encode");
  encode_.begin(ip, port);
  StagedPicture picture;
  while (slot_.take(picture)) {
    if (!encode_.send(picture)) statistics_.dropped();
  }
  encode_.end();
}

}  // namespace media
