/*
 * Implements the host's interface to one stream. Setters check their input and store it in setup_
 * under lock_; screen, encoder and profile changes also go to a stream that is running, and
 * start() hands over the whole setup. Each port enters itself in a process-wide set, by which a
 * host's pointer is recognised before it is cast.
 */
#include "MediaPort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "CaptureBackends.h"
#include "MediaTrace.h"
#include "PluginEncoder.h"
#include "ProfileLimits.h"
#include "platform/Net.h"

namespace media {

namespace {

// Indexed by the EncoderChoice values, so the order must follow that enum.
const char* const kItemNames[MediaPort::kItemCount] = {"automatic", "hardware", "x264"};
// itemName() is given no size, so the caller's buffer must hold this many bytes.
constexpr std::size_t kItemNameCapacity = 32;

// Never destroyed, as the ports themselves: the host may read statistics while it exits.
std::mutex& portsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::set<const MediaPortIntf*>& ports() {
  static auto* all = new std::set<const MediaPortIntf*>;
  return *all;
}

// Until the host says otherwise: the "RealtimeVideo" profile of the shipped configuration.
constexpr StreamProfile kDefaultProfile{25, 0, 0, 1, 23, 5120};

}  // namespace

MediaPort::MediaPort() : stream_(statistics_) {
  setup_.profile = kDefaultProfile;
  std::lock_guard<std::mutex> guard(portsLock());
  ports().insert(this);
}

// The pointer is only compared with the registered ones and never dereferenced, so an unknown or
// null pointer gives nullptr.
MediaPort* MediaPort::fromInterface(MediaPortIntf* port) {
  std::lock_guard<std::mutex> guard(portsLock());
  return ports().count(port) != 0 ? static_cast<MediaPort*>(port) : nullptr;
}

int MediaPort::init() {
  trace(kTraceInfo, "MediaPort::init: capture with %s", chooseCaptureBackend().name);
  return 0;
}

int MediaPort::screenCount() { return chooseCaptureBackend().screenCount(); }

int MediaPort::setScreen(int index) {
  if (index < 0 || index >= screenCount()) {
    trace(kTraceRefused, "MediaPort::setScreen: no screen %d", index);
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  setup_.screen = index;
  // Without a running stream the choice just waits in setup_ for start().
  if (stream_.running()) stream_.changeScreen(index);
  trace(kTraceInfo, "MediaPort::setScreen %d", index);
  return 0;
}

int MediaPort::itemName(int index, char* name) {
  if (name == nullptr) return -1;
  if (index < 0 || index >= kItemCount) {
    // A refused index still leaves an empty string in the buffer.
    name[0] = '\0';
    return -1;
  }
  std::snprintf(name, kItemNameCapacity, "%s", kItemNames[index]);
  return 0;
}

int MediaPort::setItem(int value) {
  if (value < 0 || value >= kItemCount) {
    trace(kTraceRefused, "MediaPort::setItem: no item %d", value);
    return -1;
  }
  const auto choice = static_cast<EncoderChoice>(value);
  // Only the explicit hardware choice is refused without the plug-in; automatic is accepted, since
  // the encode stage then turns to x264.
  if (choice == EncoderChoice::kHardware && !PluginEncoder::available()) {
    trace(kTraceRefused, "MediaPort::setItem: the hardware encoder is not available here");
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  setup_.encoder = choice;
  if (stream_.running()) stream_.changeEncoder(choice);
  trace(kTraceInfo, "MediaPort::setItem %s", kItemNames[value]);
  return 0;
}

// The caller holds lock_, as this reads and writes setup_.profile. A refused profile changes
// nothing, so the stream goes on with the last accepted one.
bool MediaPort::acceptProfile(const StreamProfile* profile, const char* operation) {
  if (profile == nullptr) {
    trace(kTraceFailure, "MediaPort::%s: no profile", operation);
    return false;
  }
  // A null result means the profile is within range; otherwise the text names what is not and goes
  // into the trace.
  if (const char* fault = profileFault(*profile)) {
    trace(kTraceFailure,
          "MediaPort::%s: refused fps:%u %ux%u preset:%u rf:%u maxbitrate:%u (%s out of range), "
          "keeping fps:%u %ux%u maxbitrate:%u",
          operation, profile->framerate, profile->width, profile->height, profile->preset, profile->rf,
          profile->maxbitrate, fault, setup_.profile.framerate, setup_.profile.width,
          setup_.profile.height, setup_.profile.maxbitrate);
    return false;
  }
  trace(kTraceInfo, "MediaPort::%s fps:%u %ux%u preset:%u rf:%u maxbitrate:%u", operation,
        profile->framerate, profile->width, profile->height, profile->preset, profile->rf,
        profile->maxbitrate);
  setup_.profile = *profile;
  return true;
}

int MediaPort::setProfile(const StreamProfile* profile) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!acceptProfile(profile, "setProfile")) return -1;
  if (stream_.running()) stream_.changeProfile(setup_.profile);
  return 0;
}

int MediaPort::onDisplayChange(const StreamProfile* profile) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null profile is allowed here, unlike in setProfile(): the display changed but the stored
  // profile stays and is passed on again.
  if (profile != nullptr && !acceptProfile(profile, "onDisplayChange")) return -1;
  if (stream_.running()) stream_.displayChanged(setup_.profile);
  return 0;
}

int MediaPort::setDestination(const char* ip, unsigned short portB, unsigned short portA) {
  std::lock_guard<std::mutex> guard(lock_);
  constexpr std::size_t kLongestAddress = 15;  // "255.255.255.255"
  std::uint32_t parsed = 0;
  // The order matters: null is ruled out before strlen(), and the length before parsing. An
  // address of 15 characters just passes, and the limit given to the parser has one more for the
  // terminator.
  if (ip == nullptr || std::strlen(ip) > kLongestAddress ||
      !platform::parseIPv4(ip, kLongestAddress + 1, parsed) || portB == 0) {
    trace(kTraceFailure, "MediaPort::setDestination: refused %s portB:%u", ip != nullptr ? ip : "(null)", portB);
    return -1;
  }
  // A running stream is not told; the new address and port reach it through setup_ at the next
  // start().
  setup_.ip = ip;
  setup_.port = portB;
  trace(kTraceInfo, "MediaPort::setDestination %s portB:%u portA:%u (portA carries nothing)", ip, portB, portA);
  return 0;
}

int MediaPort::start() {
  std::lock_guard<std::mutex> guard(lock_);
  trace(kTraceInfo, "MediaPort::start");
  stream_.start(setup_);
  return 0;
}

int MediaPort::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  trace(kTraceInfo, "MediaPort::stop");
  stream_.stop();
  return 0;
}

int MediaPort::requestKeyFrame() {
  // lock_ is not taken, so a request does not wait for a setter, start() or stop() that holds it.
  stream_.requestKeyFrame();
  return 0;
}

MediaStatistics MediaPort::statistics() const {
  MediaStatistics copy = statistics_.snapshot();
  // The running flag comes from the stream itself and replaces whatever the snapshot held.
  copy.running = stream_.running() ? 1 : 0;
  return copy;
}

}  // namespace media
