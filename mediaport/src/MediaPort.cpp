// Stand-in for the outside media library. This version carries no media: it accepts the
// control library's calls in their order, keeps what it is told and reports isRunning
// truthfully, and traces every call through the trace function it was handed.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "MediaPortIntf.h"

namespace {

constexpr unsigned kInfo = 4;

std::mutex traceLock;
MediaPortTraceFun traceFun;

void traceLine(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void traceLine(unsigned level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(traceLock);
  if (traceFun) traceFun(level, "MediaPort", text);
}

class MediaPort final : public MediaPortIntf {
 public:
  int reservedFirst() override { return 0; }
  int init() override {
    traceLine(kInfo, "init");
    return 0;
  }
  int screenCount() override { return 1; }
  int setScreen(int index) override {
    traceLine(kInfo, "setScreen %d", index);
    return index == 0 ? 0 : -1;
  }
  int itemCount() override { return 0; }
  int itemName(int index, char* name) override {
    if (name != nullptr) name[0] = '\0';
    (void)index;
    return -1;
  }
  int setItem(int value) override {
    traceLine(kInfo, "setItem %d", value);
    return -1;
  }
  int setProfile(const StreamProfile* profile) override {
    if (profile == nullptr) return -1;
    std::lock_guard<std::mutex> guard(stateLock_);
    profile_ = *profile;
    traceLine(kInfo, "setProfile fps:%u %ux%u preset:%u rf:%u maxbitrate:%u", profile->framerate,
              profile->width, profile->height, profile->preset, profile->rf, profile->maxbitrate);
    return 0;
  }
  int setDestination(const char* ip, unsigned short portB, unsigned short portA) override {
    std::lock_guard<std::mutex> guard(stateLock_);
    std::snprintf(ip_, sizeof ip_, "%s", ip != nullptr ? ip : "");
    portB_ = portB;
    portA_ = portA;
    traceLine(kInfo, "setDestination %s portB:%u portA:%u", ip_, portB, portA);
    return 0;
  }
  int start() override {
    running_.store(true);
    traceLine(kInfo, "start");
    return 0;
  }
  int stop() override {
    running_.store(false);
    traceLine(kInfo, "stop");
    return 0;
  }
  int requestKeyFrame() override {
    traceLine(kInfo, "requestKeyFrame");
    return 0;
  }
  int isRunning() override { return running_.load() ? 1 : 0; }
  int reservedNext() override { return 0; }
  int onDisplayChange(const StreamProfile* profile) override {
    traceLine(kInfo, "onDisplayChange");
    return profile != nullptr ? 0 : -1;
  }

 private:
  std::mutex stateLock_;
  StreamProfile profile_{};
  char ip_[16] = {};
  unsigned short portB_ = 0;
  unsigned short portA_ = 0;
  std::atomic<bool> running_{false};
};

}  // namespace

MediaPortIntf* createMediaPort() { return new MediaPort(); }

int getMediaStatistics(MediaPortIntf* port, MediaStatistics* statistics) {
  if (port == nullptr || statistics == nullptr) return -1;
  *statistics = MediaStatistics{};
  statistics->running = port->isRunning();
  return 0;
}

void set_media_port_tracefun(MediaPortTraceFun fun) {
  std::lock_guard<std::mutex> guard(traceLock);
  traceFun = std::move(fun);
}
