#include "wayland/WaylandSource.h"

#include "MediaPortIntf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace media {

namespace {

std::atomic<int> lastGrantedStreams{0};

// A token is an opaque short text the portal made (a UUID in practice); anything else in the
// file is ignored rather than sent.
constexpr std::size_t kMaxTokenLength = 256;

bool plausibleToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  for (unsigned char c : token)
    if (!std::isgraph(c)) return false;
  return true;
}

std::int64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

WaylandSource::WaylandSource(std::string tokenPath, Limits limits)
    : tokenPath_(std::move(tokenPath)), limits_(limits) {}

WaylandSource::~WaylandSource() { close(); }

int WaylandSource::endKind() const {
  switch (failure_) {
    case CaptureFailure::none:
    case CaptureFailure::aborted: return kCaptureEndNone;  // asked for: no failure to report
    case CaptureFailure::refused:
    case CaptureFailure::cancelled: return kCaptureEndRefused;
    case CaptureFailure::noPortal:
    case CaptureFailure::timedOut:
    case CaptureFailure::protocol: return kCaptureEndNoPortal;
    case CaptureFailure::streamEnded:
    case CaptureFailure::noPicture: return kCaptureEndStoppedSharing;
  }
  return kCaptureEndStoppedSharing;
}

int WaylandSource::grantedStreams() { return lastGrantedStreams.load(); }

int WaylandSource::endWith(CaptureFailure failure, const std::string& text) {
  failure_ = failure;
  endText_ = text;
  return kCaptureEnded;
}

std::string WaylandSource::readToken() const {
  if (tokenPath_.empty()) return "";
  FILE* file = std::fopen(tokenPath_.c_str(), "r");
  if (file == nullptr) return "";
  char text[kMaxTokenLength + 2] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string token(text, got);
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  return plausibleToken(token) ? token : "";
}

void WaylandSource::writeToken(const std::string& token) const {
  if (tokenPath_.empty() || !plausibleToken(token)) return;
  // The token lets this user's programs share the screen without asking: only the user may
  // read it. Written beside and renamed, so a reader never sees half a token.
  const std::string temporary = tokenPath_ + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), tokenPath_.c_str()) != 0) ::unlink(temporary.c_str());
}

int WaylandSource::open(int screenIndex) {
  close();
  failure_ = CaptureFailure::none;
  endText_.clear();
  if (screenIndex < 0) return kCaptureNoScreen;
  {
    std::lock_guard<std::mutex> guard(portalLock_);
    portal_ = std::make_unique<PortalSession>(limits_.portal);
    if (interrupted_.load()) portal_->abort();
  }
  int result = kCaptureOk;
  if (portal_->open(readToken()) != 0) {
    result = endWith(portal_->failure(), portal_->failureText());
  } else {
    lastGrantedStreams.store(static_cast<int>(portal_->streams().size()));
    writeToken(portal_->restoreToken());
    if (static_cast<std::size_t>(screenIndex) >= portal_->streams().size()) {
      result = kCaptureNoScreen;
    } else {
      const int fd = portal_->openPipeWireRemote();
      std::string error;
      if (fd < 0) {
        result = endWith(portal_->failure(), portal_->failureText());
      } else if (stream_.connect(
                     fd, portal_->streams()[static_cast<std::size_t>(screenIndex)].nodeId,
                     [this](const PipeWireStream::Picture& picture) { onPicture(picture); },
                     [this](const std::string& why) { onEnd(why); }, &error) != 0) {
        result = endWith(CaptureFailure::streamEnded, error);
      } else {
        std::unique_lock<std::mutex> lock(pictureLock_);
        const bool arrived = pictureArrived_.wait_for(lock, limits_.firstPicture, [this] {
          return fresh_ || streamEnded_ || interrupted_.load();
        });
        if (streamEnded_)
          result = endWith(CaptureFailure::streamEnded, streamEndText_);
        else if (interrupted_.load())
          result = endWith(CaptureFailure::aborted, "screen cast stopped while starting");
        else if (!arrived)
          result = endWith(CaptureFailure::noPicture, "the shared screen sent no picture");
      }
    }
  }
  interrupted_.store(false);
  if (result != kCaptureOk) close();
  return result;
}

int WaylandSource::capture(CapturedPicture& picture) {
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    if (streamEnded_) {
      if (failure_ == CaptureFailure::none) endWith(CaptureFailure::streamEnded, streamEndText_);
      return kCaptureEnded;
    }
    if (fresh_) {
      latest_.swap(handedOut_);
      handedWidth_ = latestWidth_;
      handedHeight_ = latestHeight_;
      picture.captureTimeUs = latestTimeUs_;
      fresh_ = false;
    } else {
      // Nothing new: the screen still shows the last picture.
      picture.captureTimeUs = monotonicUs();
    }
  }
  if (handedOut_.empty()) return kCaptureFailed;
  picture.pixels = handedOut_.data();
  picture.width = handedWidth_;
  picture.height = handedHeight_;
  picture.stride = handedWidth_ * 4;
  return kCaptureOk;
}

void WaylandSource::close() {
  stream_.disconnect();
  std::unique_ptr<PortalSession> closing;
  {
    std::lock_guard<std::mutex> guard(portalLock_);
    closing = std::move(portal_);
  }
  closing.reset();  // ends the portal's session: the desktop stops showing the screen as shared
  std::lock_guard<std::mutex> guard(pictureLock_);
  fresh_ = false;
  picturesReceived_.store(0);
  streamEnded_ = false;
  streamEndText_.clear();
  latestWidth_ = latestHeight_ = 0;
}

void WaylandSource::interrupt() {
  interrupted_.store(true);
  {
    std::lock_guard<std::mutex> guard(portalLock_);
    if (portal_) portal_->abort();
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  pictureArrived_.notify_all();
}

void WaylandSource::onPicture(const PipeWireStream::Picture& picture) {
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
  filling_.resize(rowBytes * picture.height);
  if (static_cast<std::size_t>(picture.stride) == rowBytes) {
    std::memcpy(filling_.data(), picture.pixels, filling_.size());
  } else {
    for (int y = 0; y < picture.height; ++y)
      std::memcpy(filling_.data() + rowBytes * y, picture.pixels + static_cast<std::size_t>(picture.stride) * y,
                  rowBytes);
  }
  std::lock_guard<std::mutex> guard(pictureLock_);
  filling_.swap(latest_);
  latestWidth_ = picture.width;
  latestHeight_ = picture.height;
  latestTimeUs_ = picture.captureTimeNs / 1000;
  fresh_ = true;
  picturesReceived_.fetch_add(1);
  pictureArrived_.notify_all();
}

void WaylandSource::onEnd(const std::string& why) {
  std::lock_guard<std::mutex> guard(pictureLock_);
  streamEnded_ = true;
  streamEndText_ = "screen sharing stopped (" + why + ")";
  pictureArrived_.notify_all();
}

const CaptureBackend& waylandBackend() {
  static const CaptureBackend backend{
      "wayland",
      [] {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        const char* type = std::getenv("XDG_SESSION_TYPE");
        return (display != nullptr && display[0] != '\0') || (type != nullptr && std::strcmp(type, "wayland") == 0);
      },
      [] {
        const int granted = WaylandSource::grantedStreams();
        return granted > 0 ? granted : 1;
      },
      []() -> std::unique_ptr<CaptureSource> { return std::make_unique<WaylandSource>(); }};
  return backend;
}

}  // namespace media
