/*
 * Turns the library's callbacks into RunEvent records and posts them to the RunEvents it was
 * given, which must outlive it. Boxes pass through a set under a lock, so repeated answers are
 * dropped and the number listed is bounded.
 */
#include "ClientNotify.h"

#include <cstring>

namespace lumoclient {

ClientNotify::ClientNotify(RunEvents& events) : events_(events) {}

void ClientNotify::onServerDetected(const ServerInfo* server) {
  if (server == nullptr) return;
  RunEvent event;
  event.kind = RunEvent::Kind::BoxDetected;
  // The record lives only during this call.
  std::memcpy(&event.box, server, sizeof event.box);
  // The text fields are ended by force, since they are read as C strings from here on.
  event.box.ip[sizeof event.box.ip - 1] = '\0';
  event.box.name[sizeof event.box.name - 1] = '\0';
  event.box.ident[sizeof event.box.ident - 1] = '\0';
  {
    // A box answers every probe, and several passes may reach it: list it once.
    std::lock_guard<std::mutex> guard(lock_);
    std::string key = std::string(event.box.ip) + ":" + std::to_string(event.box.port);
    if (boxesSeen_.count(key) != 0) return;
    // Tested after the duplicate check, so a known box answering again when the set is full does
    // not count as left out.
    if (boxesSeen_.size() >= kMostBoxes) {
      boxesLeftOut_ = true;
      return;
    }
    boxesSeen_.insert(std::move(key));
  }
  // Posted after the lock is released, so it is not held while the event is handed over.
  events_.post(event);
}

void ClientNotify::onMirrorEnd(const int& reason) {
  RunEvent event;
  event.kind = RunEvent::Kind::MirrorEnded;
  event.reason = reason;
  events_.post(event);
}

void ClientNotify::onFullscreenChange(bool fullscreen) {
  RunEvent event;
  event.kind = RunEvent::Kind::FullscreenChanged;
  event.fullscreen = fullscreen;
  events_.post(event);
}

bool ClientNotify::boxesLeftOut() const {
  std::lock_guard<std::mutex> guard(lock_);
  return boxesLeftOut_;
}

}  // namespace lumoclient
