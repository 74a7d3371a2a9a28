#pragma once
// A media port that records what the control library asks of it. Linked instead of the media
// library, it provides createMediaPort and set_media_port_tracefun.
#include <mutex>
#include <string>
#include <vector>

#include "MediaPortIntf.h"

namespace testing_support {

class RecordingMediaPort : public MediaPortIntf {
 public:
  // The port most recently created, or null.
  static RecordingMediaPort* last();
  // While set, createMediaPort makes no port and returns null, as a failing library would.
  static void makeNone(bool none);

  // Calls in order, as text: "init", "setProfile 25 0 0 1 23 5120" (framerate width height
  // preset rf maxbitrate), "setDestination 127.0.0.1 5004 5006", "start", "stop",
  // "requestKeyFrame", "onDisplayChange", "setScreen 1", ...
  std::vector<std::string> calls() const;
  void clear();
  bool hasTraceFun() const;

  int reservedFirst() override { return 0; }
  int init() override;
  int screenCount() override;
  int setScreen(int index) override;
  int itemCount() override;
  int itemName(int index, char* name) override;
  int setItem(int value) override;
  int setProfile(const StreamProfile* profile) override;
  int setDestination(const char* ip, unsigned short portB, unsigned short portA) override;
  int start() override;
  int stop() override;
  int requestKeyFrame() override;
  int isRunning() override;
  int reservedNext() override { return 0; }
  int onDisplayChange(const StreamProfile* profile) override;

 private:
  void record(const std::string& call);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  bool running_ = false;
};

}  // namespace testing_support
