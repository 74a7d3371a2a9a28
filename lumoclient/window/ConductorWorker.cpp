#include "ConductorWorker.h"

#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <exception>

#include "ExitCodes.h"
#include "NotifyBridge.h"
#include "UserTexts.h"
#include "WindowTexts.h"

namespace lumowindow {

void wipeAccessCode(std::string& code) {
  volatile char* bytes = code.data();
  for (std::size_t i = 0; i < code.size(); ++i) bytes[i] = '\0';
  code.clear();
}

namespace {

std::atomic<int> workersUnfinished{0};

}  // namespace

int ConductorWorker::unfinishedWorkers() { return workersUnfinished.load(); }

ConductorWorker* ConductorWorker::startOnThread(const WorkerOptions& options) {
  auto* thread = new QThread;
  thread->setObjectName("lumo.conductor");
  auto* worker = new ConductorWorker(options);
  worker->moveToThread(thread);
  ++workersUnfinished;
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return worker;
}

ConductorWorker::ConductorWorker(const WorkerOptions& options)
    : options_(options),
      bridge_(new NotifyBridge(this)),
      statisticsTimer_(new QTimer(this)),
      reconnectTimer_(new QTimer(this)),
      reconnectPause_(options.firstReconnectPause, options.longestReconnectPause) {
  qRegisterMetaType<lumowindow::StartRequest>();
  qRegisterMetaType<MediaStatistics>();
  statisticsTimer_->setInterval(1000);
  connect(statisticsTimer_, &QTimer::timeout, this, &ConductorWorker::readStatistics);
  reconnectTimer_->setSingleShot(true);
  connect(reconnectTimer_, &QTimer::timeout, this, &ConductorWorker::tryAgain);
  // The io thread reports the end; the stream is stopped here, on the conductor's thread.
  connect(bridge_, &NotifyBridge::mirrorEnded, this, &ConductorWorker::onMirrorEnded,
          Qt::QueuedConnection);
}

bool ConductorWorker::makeConductor() {
  try {
    conductor_ = options_.createConductor ? options_.createConductor(bridge_) : nullptr;
  } catch (const std::exception& failure) {
    conductor_ = nullptr;
    emit opened(0, {}, WindowTexts::controlLibraryFailed(failure.what()));
    return false;
  }
  if (conductor_ == nullptr) {
    emit opened(0, {}, WindowTexts::noControlLibrary());
    return false;
  }
  mediaPort_ = conductor_->mediaPort();
  discoveryStopped_ = false;
  return true;
}

void ConductorWorker::closeConductor() {
  statisticsTimer_->stop();
  forgetReconnect();
  if (conductor_ == nullptr) return;
  // The library's threads use the conductor until both are stopped.
  conductor_->stopMirror();
  conductor_->stopServerDetecting();
  delete conductor_;
  conductor_ = nullptr;
  mediaPort_ = nullptr;
  streaming_ = false;
}

void ConductorWorker::open() {
  assertOnWorkerThread();
  if (conductor_ != nullptr || shutDown_) return;
  if (!makeConductor()) return;
  const int screens = conductor_->screenCount();
  QStringList encoders;
  const int items = conductor_->mediaItemCount();
  for (int i = 0; i < items && i < 64; ++i) {
    // The media library writes at most a short name; the buffer leaves it room to spare.
    char name[256] = {};
    if (conductor_->mediaItemName(i, name) != 0) break;
    name[sizeof name - 1] = '\0';
    encoders << NotifyBridge::fieldText(name, sizeof name);
  }
  emit opened(screens, encoders, QString());
  sendProbes(QString());
}

void ConductorWorker::refresh(const QString& extraAddress) {
  assertOnWorkerThread();
  if (conductor_ == nullptr || shutDown_) return;
  if (discoveryStopped_ && !streaming_ && !renewConductor()) return;
  sendProbes(extraAddress);
}

bool ConductorWorker::renewConductor() {
  closeConductor();
  return makeConductor();
}

void ConductorWorker::sendProbes(const QString& extraAddress) {
  if (options_.broadcast) {
    if (const int error = conductor_->startServerDetecting()) {
      emit discoveryFailed(WindowTexts::discoveryFailed(error));
      // A failed send ends a conductor's discovery for good (no network yet, say). A new
      // conductor still takes the direct probes, and the next refresh broadcasts again;
      // while casting the old one stays until the cast is over.
      discoveryStopped_ = true;
      if (streaming_) return;
      if (!renewConductor()) return;
    }
  }
  QStringList targets = options_.probeAddresses;
  if (!extraAddress.isEmpty() && !targets.contains(extraAddress)) targets << extraAddress;
  for (const QString& address : targets) {
    ServerInfo target{};
    const QByteArray ip = address.toLatin1();
    std::strncpy(target.ip, ip.constData(), sizeof target.ip - 1);
    if (const int error = conductor_->probeServer(&target)) {
      emit discoveryFailed(WindowTexts::probeFailed(address, error));
    }
  }
}

void ConductorWorker::connectAndStart(const lumowindow::StartRequest& request) {
  assertOnWorkerThread();
  // The code is needed only for the login; every way out of here wipes it, except a stream
  // that runs with reconnecting on, which keeps it for the new logins.
  struct Wiper {
    std::string* code;
    ~Wiper() {
      if (code != nullptr) wipeAccessCode(*code);
    }
  } wiper{request.accessCode.get()};
  if (conductor_ == nullptr || abandoned_) return;
  if (streaming_ || reconnectAttempt_ != 0) {
    emit attemptFailed(WindowTexts::alreadyStreaming());
    return;
  }
  forgetReconnect();
  stopRequested_ = false;  // a new cast: the last one's stop is done
  try {
    if (const int result = conductor_->setMirrorMode(request.mode)) {
      emit attemptFailed(WindowTexts::modeRefused(request.mode, result));
      return;
    }
  } catch (const std::exception& failure) {
    emit attemptFailed(WindowTexts::profilesUnreadable(failure.what()));
    return;
  }
  if (request.screen >= 0) {
    if (const int result = conductor_->setScreen(request.screen)) {
      emit attemptFailed(WindowTexts::screenRefused(request.screen, result));
      return;
    }
  }
  if (request.encoder >= 0) {
    if (const int result = conductor_->setMediaItem(request.encoder)) {
      emit attemptFailed(WindowTexts::encoderRefused(result));
      return;
    }
  }

  const QByteArray ip = request.ip.toLatin1();
  const std::string box = lumoclient::boxLabel(ip.toStdString(), request.port);
  const auto loginStart = std::chrono::steady_clock::now();
  const std::string empty;
  const int login = conductor_->connectServer(
      ip.constData(), request.port, request.accessCode ? request.accessCode->c_str() : empty.c_str());
  if (abandoned_) return;
  if (login != 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - loginStart);
    emit attemptFailed(WindowTexts::userText(lumoclient::loginFailure(login, box, waited).text));
    return;
  }
  emit loggedIn();

  const int start = conductor_->startMirror();
  if (abandoned_) return;
  if (start != 0) {
    emit attemptFailed(WindowTexts::userText(lumoclient::startFailure(start).text));
    return;
  }
  streaming_ = true;
  if (request.reconnect && request.accessCode) {
    // The worker keeps the code for the new logins; forgetReconnect wipes it.
    reconnectIp_ = request.ip;
    reconnectPort_ = request.port;
    reconnectCode_ = request.accessCode;
    wiper.code = nullptr;
    reconnectPause_.reset();
  }
  emit streaming();
  readStatistics();
  statisticsTimer_->start();
}

void ConductorWorker::onMirrorEnded(int reason) {
  // A refused setup also arrives here; startMirror's result has already said it.
  if (!streaming_ || conductor_ == nullptr) return;
  streaming_ = false;
  statisticsTimer_->stop();
  const lumoclient::Verdict end = lumoclient::mirrorEnd(reason);
  if (reconnectCode_ && end.exitCode == lumoclient::kExitConnectionLost && !abandoned_ &&
      !stopRequested_) {
    // The media runs on: the library takes it over on the new login.
    reconnectAttempt_ = 1;
    scheduleTry(WindowTexts::userText(end.text));
    return;
  }
  forgetReconnect();
  // The media port keeps sending after the box hung up until it is told to stop.
  conductor_->stopMirror();
  if (!abandoned_) emit ended(WindowTexts::userText(end.text));
}

void ConductorWorker::scheduleTry(const QString& outcome) {
  const auto pause = reconnectPause_.current();
  emit reconnectWaiting(reconnectAttempt_, static_cast<qint64>(pause.count()), outcome);
  reconnectTimer_->start(pause);
}

void ConductorWorker::tryAgain() {
  if (conductor_ == nullptr || reconnectAttempt_ == 0 || !reconnectCode_ || abandoned_) return;
  trying_ = true;
  if (stopRequested_) {
    // The queued stopMirror follows and ends reconnecting.
    trying_ = false;
    return;
  }
  const int attempt = reconnectAttempt_;
  emit reconnecting(attempt);
  const QByteArray ip = reconnectIp_.toLatin1();
  const std::string box = lumoclient::boxLabel(ip.toStdString(), reconnectPort_);
  const auto loginStart = std::chrono::steady_clock::now();
  const int login = conductor_->connectServer(ip.constData(), reconnectPort_, reconnectCode_->c_str());
  trying_ = false;
  // A stop that came during the try has abandoned this worker, whose shutDown is queued.
  if (abandoned_ || stopRequested_) return;
  QString outcome;
  if (login != 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - loginStart);
    const lumoclient::Verdict failure = lumoclient::loginFailure(login, box, waited);
    if (failure.exitCode == lumoclient::kExitAccessRefused) {
      // The box answered and said no: trying again would not change its mind.
      forgetReconnect();
      conductor_->stopMirror();
      emit attemptFailed(WindowTexts::userText(failure.text));
      return;
    }
    outcome = WindowTexts::userText(failure.text);
  } else {
    // The library restarts a stream that still ran when it logs in again; one that it
    // stopped after a failed try is started here.
    const bool running = mediaPort_ != nullptr && mediaPort_->isRunning() != 0;
    trying_ = true;
    const int start = running || stopRequested_ ? 0 : conductor_->startMirror();
    trying_ = false;
    if (abandoned_ || stopRequested_) return;
    if (start == 0) {
      reconnectAttempt_ = 0;
      reconnectPause_.reset();
      streaming_ = true;
      emit reconnected(attempt);
      readStatistics();
      statisticsTimer_->start();
      return;
    }
    const lumoclient::Verdict failure = lumoclient::startFailure(start);
    if (failure.exitCode == lumoclient::kExitCallRefused) {
      forgetReconnect();
      conductor_->stopMirror();
      emit attemptFailed(WindowTexts::userText(failure.text));
      return;
    }
    outcome = WindowTexts::userText(failure.text);
  }
  reconnectPause_.grow();
  reconnectAttempt_ = attempt + 1;
  scheduleTry(WindowTexts::tryFailed(attempt, outcome));
}

void ConductorWorker::forgetReconnect() {
  reconnectTimer_->stop();
  reconnectAttempt_ = 0;
  if (reconnectCode_) wipeAccessCode(*reconnectCode_);
  reconnectCode_.reset();
  reconnectIp_.clear();
  reconnectPort_ = 0;
}

void ConductorWorker::stopMirror() {
  assertOnWorkerThread();
  statisticsTimer_->stop();
  forgetReconnect();
  if (conductor_ != nullptr) conductor_->stopMirror();
  streaming_ = false;
  emit stopped();
}

void ConductorWorker::displayChanged() {
  assertOnWorkerThread();
  if (conductor_ == nullptr) return;
  conductor_->onDisplayChange();
  emit screensCounted(conductor_->screenCount());
}

void ConductorWorker::setFullscreen(bool fullscreen) {
  assertOnWorkerThread();
  if (conductor_ == nullptr) return;
  const int result = fullscreen ? conductor_->requestFullscreen() : conductor_->exitFullscreen();
  if (result != 0) emit notice(WindowTexts::fullscreenRefused(fullscreen, result));
}

void ConductorWorker::assertOnWorkerThread() const {
  // The conductor takes one call at a time: every call comes from this thread.
  Q_ASSERT(QThread::currentThread() == thread());
}

void ConductorWorker::readStatistics() {
  if (mediaPort_ == nullptr) return;
  MediaStatistics statistics{};
  if (getMediaStatistics(mediaPort_, &statistics) != 0) return;
  if (streaming_ && statistics.captureEnded != kCaptureEndNone) {
    endForCapture(statistics);
    return;
  }
  emit statisticsRead(statistics);
}

void ConductorWorker::endForCapture(const MediaStatistics& statistics) {
  // The person refused or stopped the sharing, or the desktop cannot share: trying again
  // would not bring the picture back, so the call ends and the box is told.
  streaming_ = false;
  statisticsTimer_->stop();
  forgetReconnect();
  conductor_->stopMirror();
  const lumoclient::Verdict end = lumoclient::captureEnd(
      statistics.captureEnded, statistics.captureEndReason, sizeof statistics.captureEndReason);
  if (!abandoned_) emit ended(WindowTexts::userText(end.text));
}

void ConductorWorker::shutDown() {
  assertOnWorkerThread();
  if (shutDown_) return;
  shutDown_ = true;
  closeConductor();
  --workersUnfinished;
  emit finished();
  thread()->quit();
}

}  // namespace lumowindow
