// Creates a conductor, looks at its media port and winds it down as a host must.
#include <ConductorIntf.h>
#include <MediaPortIntf.h>

#include <cstdio>

namespace {

class QuietHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}
};

}  // namespace

int main() {
  QuietHost host;
  ConductorIntf* conductor = createConductor(&host);
  if (conductor == nullptr) return 1;
  const bool portOk = conductor->mediaPort() != nullptr && conductor->mediaPort()->isRunning() == 0;
  conductor->stopServerDetecting();
  delete conductor;
  std::printf(portOk ? "conductor created, media port ok\n" : "no media port\n");
  return portOk ? 0 : 1;
}
