// The media library's exported functions; everything else stays inside.
#include "MediaPort.h"
#include "MediaTrace.h"

MediaPortIntf* createMediaPort() { return new media::MediaPort(); }

// Returns -1 and leaves the output untouched for a null argument or a pointer that is not among
// the ports the MediaPort constructor registered.
int getMediaStatistics(MediaPortIntf* port, MediaStatistics* statistics) {
  if (port == nullptr || statistics == nullptr) return -1;
  media::MediaPort* ours = media::MediaPort::fromInterface(port);
  if (ours == nullptr) return -1;
  *statistics = ours->statistics();
  return 0;
}

void set_media_port_tracefun(MediaPortTraceFun fun) { media::setTraceFunction(std::move(fun)); }
