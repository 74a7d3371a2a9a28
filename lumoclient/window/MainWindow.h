#pragma once
// The host's window: boxes, access code, choices, actions and the state of the cast. It
// never calls the conductor itself; its ConductorWorker does, on the worker's thread.
#include <QMainWindow>
#include <QPointer>

#include "ConductorWorker.h"
#include "MediaPortIntf.h"
#include "NotifyBridge.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScreen;
class QSystemTrayIcon;
class QTreeWidget;

namespace lumowindow {

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // Reconnecting: the connection was lost while casting with reconnecting on; the worker
  // waits or tries to log in again.
  enum class Phase { Opening, Idle, Connecting, Starting, Streaming, Reconnecting, Stopping, Unusable };

  // GUI thread. Shows nothing yet; starts the worker, which makes the conductor.
  explicit MainWindow(const WorkerOptions& options, QWidget* parent = nullptr);
  // Stops the stream and discovery and deletes the conductor (waiting a bounded time for its
  // thread), unless a close has done so already.
  ~MainWindow() override;

  Phase phase() const { return phase_; }

  // GUI thread: stops casting without asking, then closes (an interrupt, a termination).
  void stopAndClose();

 signals:
  // Every text the state area shows, as it shows it.
  void stateShown(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildWidgets();
  void attachWorker();
  void restoreChoices();
  void saveChoices();
  void setPhase(Phase phase);
  void showState(const QString& text);
  void connectAndStart();
  void cancelAttempt();
  void stopCasting();
  void refreshBoxes();
  void chooseListedBox();
  void shutDownWorker();
  // Gives up the current worker, whose call may wait for its box, for a new one.
  void replaceWorker();
  void updateTray();

  void onOpened(int screens, const QStringList& encoders, const QString& problem);
  void onBoxDetected(const lumowindow::BoxEntry& box);
  void onStatistics(const MediaStatistics& statistics);
  void onFullscreenChanged(bool fullscreen);
  void watchScreen(QScreen* screen);
  void onDisplayChanged();
  void onScreensCounted(int screens);
  void onReconnectWaiting(int attempt, qint64 pauseMs, const QString& text);

  const WorkerOptions options_;
  QPointer<ConductorWorker> worker_;
  Phase phase_ = Phase::Opening;
  QString castingTo_;  // "ip:port" while connecting or casting
  int wantedScreen_ = 0;
  QString wantedEncoder_;
  bool closeConfirmed_ = false;
  bool workerShutDown_ = false;
  // The state text stays when the new worker is ready (a cancel or a stop said why).
  bool keepStateOnOpen_ = false;

  QTreeWidget* boxList_;
  QLineEdit* boxAddress_;
  QPushButton* refreshButton_;
  QLineEdit* accessCode_;
  QComboBox* profile_;
  QComboBox* screen_;
  QComboBox* encoder_;
  QCheckBox* reconnect_;
  QPushButton* connectButton_;
  QPushButton* stopButton_;
  QPushButton* fullscreenButton_;
  QPushButton* cancelButton_;
  QProgressBar* busy_;
  QLabel* stateText_;
  QLabel* statisticsText_;
  QLabel* noticeText_;
  QMessageBox* closeQuestion_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace lumowindow
