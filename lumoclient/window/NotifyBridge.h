#pragma once
// The window's ConductorNotify: the library calls it on its own threads (discovery receive
// thread, io thread), where nothing may touch a widget or wait for the conductor. Each call
// only emits a signal; receivers in other threads get it queued, in their own thread.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <mutex>
#include <set>
#include <string>

#include "ConductorIntf.h"

namespace lumowindow {

// One discovered box, as the window lists it.
struct BoxEntry {
  QString name;
  QString ip;
  quint16 port = 0;
  quint32 version = 0;
};

// Distinct boxes reported at most; a flood of forged answers must not grow the memory.
constexpr std::size_t kMostListedBoxes = 256;

class NotifyBridge final : public QObject, public ConductorNotify {
  Q_OBJECT

 public:
  explicit NotifyBridge(QObject* parent = nullptr);

  // Discovery receive thread. The first answer of each box (address and port) is reported;
  // repeated answers are reported again only when their name or version changed.
  void onServerDetected(const ServerInfo* server) override;
  // Io thread.
  void onMirrorEnd(const int& reason) override;
  // Io thread.
  void onFullscreenChange(bool fullscreen) override;

  // The text of a fixed-size field from the network: up to its NUL or its capacity, broken
  // UTF-8 replaced, control characters dropped.
  static QString fieldText(const char* field, std::size_t capacity);

 signals:
  void boxDetected(const lumowindow::BoxEntry& box);
  void mirrorEnded(int reason);
  void fullscreenChanged(bool fullscreen);

 private:
  std::mutex lock_;
  std::set<std::string> boxesSeen_;  // "ip:port name version"
};

}  // namespace lumowindow

Q_DECLARE_METATYPE(lumowindow::BoxEntry)
