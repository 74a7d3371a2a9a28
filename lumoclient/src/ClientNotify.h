#pragma once
// The host's side of the library's callbacks. They run on the library's threads (the
// discovery receive thread, the io thread), where a blocking operation of the conductor would
// wait for ever: each one only posts its news to the main thread.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "ConductorIntf.h"
#include "RunEvents.h"

namespace lumoclient {

// Distinct boxes listed at most; a flood of forged answers must not grow the memory.
constexpr std::size_t kMostBoxes = 256;

class ClientNotify final : public ConductorNotify {
 public:
  explicit ClientNotify(RunEvents& events);

  // Discovery receive thread. Posts each box (address and port) once.
  void onServerDetected(const ServerInfo* server) override;
  // Io thread.
  void onMirrorEnd(const int& reason) override;
  // Io thread.
  void onFullscreenChange(bool fullscreen) override;

  // Any thread: whether more than kMostBoxes distinct boxes answered.
  bool boxesLeftOut() const;

 private:
  RunEvents& events_;
  mutable std::mutex lock_;
  std::set<std::string> boxesSeen_;
  bool boxesLeftOut_ = false;
};

}  // namespace lumoclient
