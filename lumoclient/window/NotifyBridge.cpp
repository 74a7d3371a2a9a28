/*
 * Copies the fields of a discovery answer into a BoxEntry, lets repeated answers go, and hands
 * boxes and call events on as signals.
 */
#include "NotifyBridge.h"

#include <cstring>

namespace lumowindow {

NotifyBridge::NotifyBridge(QObject* parent) : QObject(parent) {
  // A queued signal stores a copy of its argument, for which Qt needs the type registered.
  qRegisterMetaType<lumowindow::BoxEntry>();
}

QString NotifyBridge::fieldText(const char* field, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && field[length] != '\0') ++length;
  QString text = QString::fromUtf8(field, static_cast<qsizetype>(length));
  QString shown;
  shown.reserve(text.size());
  for (const QChar c : text) {
    // Controls and direction overrides could garble the list; they carry no meaning here.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
    shown += c;
  }
  return shown;
}

void NotifyBridge::onServerDetected(const ServerInfo* server) {
  if (server == nullptr) return;
  BoxEntry box;
  box.name = fieldText(server->name, sizeof server->name);
  box.ip = fieldText(server->ip, sizeof server->ip);
  box.port = server->port;
  box.version = server->version;
  {
    const std::string key = box.ip.toStdString() + ":" + std::to_string(box.port) + " " +
                            box.name.toStdString() + " " + std::to_string(box.version);
    std::lock_guard<std::mutex> guard(lock_);
    if (boxesSeen_.count(key) != 0) return;
    // Once 256 keys are held, new ones are dropped, a listed box's changed name or version among
    // them.
    if (boxesSeen_.size() >= kMostListedBoxes) return;
    boxesSeen_.insert(key);
  }
  // Emitted after the lock is released, so a directly connected receiver that calls back in cannot
  // deadlock.
  emit boxDetected(box);
}

void NotifyBridge::onMirrorEnd(const int& reason) { emit mirrorEnded(reason); }

void NotifyBridge::onFullscreenChange(bool fullscreen) { emit fullscreenChanged(fullscreen); }

}  // namespace lumowindow
