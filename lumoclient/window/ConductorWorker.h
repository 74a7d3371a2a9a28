#pragma once
// The conductor's own thread. Every ConductorIntf call of the window runs here, one at a
// time, so that connectServer and startMirror may block until the box answers while the
// window stays responsive. The window talks to it only through queued calls and signals.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ConductorIntf.h"
#include "MediaPortIntf.h"
#include "OwnedConductor.h"
#include "ReconnectPause.h"

class QThread;
class QTimer;

namespace lumowindow {

class NotifyBridge;

// How the worker finds boxes and makes its conductor.
struct WorkerOptions {
  lumoclient::ConductorFactory createConductor;
  // Broadcast probes at the start and on every refresh; off in tests, which may not send
  // broadcasts on the machine's network.
  bool broadcast = true;
  // Addresses probed directly at the start and on every refresh.
  QStringList probeAddresses;
  // Reconnecting: the pause before the first try, doubled after each failed one up to the
  // longest.
  std::chrono::milliseconds firstReconnectPause{lumoclient::ReconnectPause::kFirst};
  std::chrono::milliseconds longestReconnectPause{lumoclient::ReconnectPause::kLongest};
};

// One attempt to cast. The access code is wiped as soon as the login has used it, unless
// `reconnect` asks for a lost connection to be tried again: then the worker keeps it, in
// memory only, until the cast ends, the person stops or the worker shuts down.
struct StartRequest {
  QString ip;
  quint16 port = 0;
  int mode = 1;      // 1 Screensharing, 2 RealtimeVideo, 3 Performance
  int screen = -1;   // -1: the media library's choice
  int encoder = -1;  // media item index; -1: the media library's choice
  std::shared_ptr<std::string> accessCode;
  bool reconnect = false;
};

// Overwrites the code's bytes, then empties it.
void wipeAccessCode(std::string& code);

class ConductorWorker final : public QObject {
  Q_OBJECT

 public:
  // Makes a worker on a new thread of its own and starts that thread. The thread and the
  // worker delete themselves once shutDown has run.
  static ConductorWorker* startOnThread(const WorkerOptions& options);

  // Any thread: the window gives up on this worker (a box that never answers). The
  // attempt in progress reports nothing more; queue shutDown to end the worker once the
  // blocked call returns.
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }
  // Any thread: the person stops the cast; no new reconnect try begins after this. True
  // when a try has begun already and may wait for its box: the window then abandons this
  // worker instead of queueing stopMirror behind the try.
  bool requestStop() {
    stopRequested_ = true;
    return trying_;
  }
  // Any thread: workers started and not yet through shutDown (an abandoned attempt whose box
  // never answers stays among them).
  static int unfinishedWorkers();

  // The bridge that the conductor calls; its signals come from the library's threads.
  NotifyBridge* bridge() const { return bridge_; }

 public slots:
  // The slots run on the worker's thread; the window invokes them queued.
  // Creates the conductor, reads the screens and encoders, starts discovery.
  void open();
  // A new discovery pass, plus a probe of `extraAddress` when it is not empty; on a new
  // conductor when a failed broadcast has ended the old one's discovery.
  void refresh(const QString& extraAddress);
  // Logs in and starts streaming; blocks this thread until the box answers.
  void connectAndStart(const lumowindow::StartRequest& request);
  // Emits stopped, whether or not a stream was running (the box may have ended it first).
  // Also ends reconnecting and wipes the kept access code.
  void stopMirror();
  void setFullscreen(bool fullscreen);
  // The PC's screens changed: the media library is told, and the screens counted again.
  void displayChanged();
  // Stops the stream and discovery, deletes the conductor and ends the thread.
  void shutDown();

 signals:
  // `problem` is empty when the conductor was made.
  void opened(int screens, const QStringList& encoders, const QString& problem);
  void discoveryFailed(const QString& text);
  void loggedIn();
  void streaming();
  void attemptFailed(const QString& text);
  // The call ended while streaming; `text` says why.
  void ended(const QString& text);
  // Reconnecting: the connection was lost (`text` says so) and try `attempt` follows in
  // `pauseMs`; after a failed try `text` is that try's outcome.
  void reconnectWaiting(int attempt, qint64 pauseMs, const QString& text);
  // Try `attempt` logs in now.
  void reconnecting(int attempt);
  // The stream runs again after try `attempt`.
  void reconnected(int attempt);
  void stopped();
  void notice(const QString& text);
  void screensCounted(int screens);
  void statisticsRead(const MediaStatistics& statistics);
  void finished();

 private:
  explicit ConductorWorker(const WorkerOptions& options);
  // Emits opened with the problem when no conductor can be made.
  bool makeConductor();
  // Stops the stream and discovery, then deletes the conductor.
  void closeConductor();
  // A new conductor in place of the current one, which must not be casting.
  bool renewConductor();
  void onMirrorEnded(int reason);
  // Waits the current pause, then tries.
  void scheduleTry(const QString& outcome);
  void tryAgain();
  // Ends reconnecting: no more tries, and the kept code is wiped.
  void forgetReconnect();
  // Shows the media port's figures; a capture that the desktop ended ends the cast with it.
  void readStatistics();
  void endForCapture(const MediaStatistics& statistics);
  void assertOnWorkerThread() const;
  void sendProbes(const QString& extraAddress);

  const WorkerOptions options_;
  NotifyBridge* bridge_;            // child
  QTimer* statisticsTimer_;         // child
  QTimer* reconnectTimer_;          // child; single shot, the pause before a try
  ConductorIntf* conductor_ = nullptr;  // owned from open() to shutDown()
  MediaPortIntf* mediaPort_ = nullptr;
  bool streaming_ = false;
  // What a reconnect needs while it may come: the box, and the access code (held by nothing
  // else once the login has used it; wiped by forgetReconnect).
  QString reconnectIp_;
  quint16 reconnectPort_ = 0;
  std::shared_ptr<std::string> reconnectCode_;
  lumoclient::ReconnectPause reconnectPause_;
  int reconnectAttempt_ = 0;  // the try that comes next; 0 while not reconnecting
  bool discoveryStopped_ = false;  // a send failed: the conductor's discovery is over
  bool shutDown_ = false;
  std::atomic<bool> abandoned_{false};
  // Between the window's thread and this one: seen in the opposite order by the two sides
  // (sequentially consistent), so a stop either keeps a try from beginning or learns of it.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> trying_{false};
};

}  // namespace lumowindow

Q_DECLARE_METATYPE(lumowindow::StartRequest)
Q_DECLARE_METATYPE(MediaStatistics)
