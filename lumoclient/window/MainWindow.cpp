/*
 * Lets a person choose a box, type its access code, and start, watch and stop a cast, while the
 * blocking work runs on a ConductorWorker's thread. Button clicks become queued calls to that
 * worker, and its signals come back queued, so the handlers here run on the window's thread. One
 * phase ties it together: each handler checks it before acting, and setPhase derives from it which
 * controls can be used. When a worker may be stuck waiting for its box, it is abandoned and a new
 * one is attached, instead of making the window wait. Closing goes through the same phases, so a
 * running stream is stopped before the window goes.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BoxAddress.h"
#include "WindowSettings.h"
#include "WindowTexts.h"

namespace lumowindow {

namespace {

// How long closing waits for the conductor to stop the stream and discovery.
constexpr int kShutDownWaitMs = 5000;

// The top byte is the first number, the next byte the second and the low 16 bits the third:
// 0x01020003 gives "1.2.3".
QString versionText(quint32 version) {
  return QStringLiteral("%1.%2.%3").arg(version >> 24).arg((version >> 16) & 0xFFu).arg(version & 0xFFFFu);
}

}  // namespace

// The order matters: the widgets must exist before restoreChoices fills them and attachWorker
// reads their lists. The worker's signals are queued, so none is handled before this constructor
// has returned, and setting the Opening phase after attachWorker cannot overwrite a later one.
MainWindow::MainWindow(const WorkerOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options) {
  setWindowTitle(tr("Lumo"));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  buildWidgets();
  restoreChoices();
  attachWorker();
  // The media library learns of the PC's screen changes from the host.
  for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    // A screen plugged in later needs its own geometry connection, or a later change of its
    // resolution would go unnoticed.
    watchScreen(screen);
    onDisplayChanged();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, &MainWindow::onDisplayChanged);
  setPhase(Phase::Opening);
  showState(tr("Starting the control library..."));
}

// Does nothing when closeEvent has already shut the worker down; it matters when the window is
// destroyed without having been closed.
MainWindow::~MainWindow() { shutDownWorker(); }

void MainWindow::buildWidgets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  auto* boxes = new QGroupBox(tr("Boxes"), central);
  auto* boxesLayout = new QVBoxLayout(boxes);
  boxList_ = new QTreeWidget(boxes);
  boxList_->setObjectName("boxList");
  boxList_->setHeaderLabels({tr("Name"), tr("Address"), tr("Version")});
  boxList_->setRootIsDecorated(false);
  boxList_->setMinimumHeight(110);
  boxList_->header()->setStretchLastSection(false);
  boxList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  boxList_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  boxList_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  boxesLayout->addWidget(boxList_);
  auto* addressRow = new QHBoxLayout;
  boxAddress_ = new QLineEdit(boxes);
  boxAddress_->setObjectName("boxAddress");
  boxAddress_->setPlaceholderText(tr("Box address, such as 192.168.1.20 or 192.168.1.20:8088"));
  boxAddress_->setMaxLength(21);
  refreshButton_ = new QPushButton(tr("Refresh"), boxes);
  refreshButton_->setObjectName("refreshButton");
  addressRow->addWidget(new QLabel(tr("Address:"), boxes));
  addressRow->addWidget(boxAddress_, 1);
  addressRow->addWidget(refreshButton_);
  boxesLayout->addLayout(addressRow);
  layout->addWidget(boxes);

  auto* cast = new QGroupBox(tr("Casting"), central);
  auto* form = new QFormLayout(cast);
  accessCode_ = new QLineEdit(cast);
  accessCode_->setObjectName("accessCode");
  accessCode_->setEchoMode(QLineEdit::Password);
  accessCode_->setMaxLength(127);  // the login record's field
  accessCode_->setPlaceholderText(tr("As the box shows it"));
  profile_ = new QComboBox(cast);
  profile_->setObjectName("profile");
  // The mode number travels as the item's data, so the code reads currentData and does not depend
  // on the position in the list.
  for (int mode = 1; mode <= 3; ++mode) profile_->addItem(WindowTexts::profileName(mode), mode);
  screen_ = new QComboBox(cast);
  screen_->setObjectName("screen");
  encoder_ = new QComboBox(cast);
  encoder_->setObjectName("encoder");
  form->addRow(tr("Access code:"), accessCode_);
  form->addRow(tr("Profile:"), profile_);
  form->addRow(tr("Screen:"), screen_);
  reconnect_ = new QCheckBox(tr("Reconnect when the connection is lost"), cast);
  reconnect_->setObjectName("reconnectBox");
  form->addRow(tr("Encoder:"), encoder_);
  form->addRow(QString(), reconnect_);
  layout->addWidget(cast);

  auto* actions = new QHBoxLayout;
  connectButton_ = new QPushButton(tr("Connect and cast"), central);
  connectButton_->setObjectName("connectButton");
  connectButton_->setDefault(true);
  stopButton_ = new QPushButton(tr("Stop"), central);
  stopButton_->setObjectName("stopButton");
  fullscreenButton_ = new QPushButton(tr("Full screen"), central);
  fullscreenButton_->setObjectName("fullscreenButton");
  fullscreenButton_->setCheckable(true);
  cancelButton_ = new QPushButton(tr("Cancel"), central);
  cancelButton_->setObjectName("cancelButton");
  actions->addWidget(connectButton_);
  actions->addWidget(stopButton_);
  actions->addWidget(fullscreenButton_);
  actions->addStretch(1);
  actions->addWidget(cancelButton_);
  layout->addLayout(actions);

  auto* state = new QGroupBox(tr("State"), central);
  auto* stateLayout = new QVBoxLayout(state);
  busy_ = new QProgressBar(state);
  busy_->setObjectName("busyIndicator");
  busy_->setRange(0, 0);  // no end known: the box answers when it answers
  busy_->setTextVisible(false);
  busy_->setMaximumHeight(10);
  stateText_ = new QLabel(state);
  stateText_->setObjectName("stateText");
  stateText_->setWordWrap(true);
  stateText_->setTextFormat(Qt::PlainText);
  statisticsText_ = new QLabel(state);
  statisticsText_->setObjectName("statisticsText");
  statisticsText_->setTextFormat(Qt::PlainText);
  noticeText_ = new QLabel(state);
  noticeText_->setObjectName("noticeText");
  noticeText_->setWordWrap(true);
  noticeText_->setTextFormat(Qt::PlainText);
  stateLayout->addWidget(stateText_);
  stateLayout->addWidget(busy_);
  stateLayout->addWidget(statisticsText_);
  stateLayout->addWidget(noticeText_);
  layout->addWidget(state);
  layout->addStretch(1);
  setCentralWidget(central);
  resize(560, 600);

  connect(refreshButton_, &QPushButton::clicked, this, &MainWindow::refreshBoxes);
  connect(boxAddress_, &QLineEdit::returnPressed, this, &MainWindow::refreshBoxes);
  connect(boxList_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::chooseListedBox);
  // Double-clicking a row that is selected already changes no selection, so the address is copied
  // here again; otherwise text typed since would stay in the field.
  connect(boxList_, &QTreeWidget::itemDoubleClicked, this, [this] {
    chooseListedBox();
    accessCode_->setFocus();
  });
  connect(accessCode_, &QLineEdit::returnPressed, this, &MainWindow::connectAndStart);
  connect(connectButton_, &QPushButton::clicked, this, &MainWindow::connectAndStart);
  connect(stopButton_, &QPushButton::clicked, this, &MainWindow::stopCasting);
  connect(cancelButton_, &QPushButton::clicked, this, &MainWindow::cancelAttempt);
  connect(fullscreenButton_, &QPushButton::toggled, this, [this](bool on) {
    // toggled also fires when code changes the button, not just on a click. The places that set it
    // from code block its signals, and this check drops a toggle that comes outside a running
    // stream.
    if (phase_ != Phase::Streaming || !worker_) return;
    QMetaObject::invokeMethod(worker_, "setFullscreen", Qt::QueuedConnection, Q_ARG(bool, on));
  });
}

// Runs at the start and again from replaceWorker. It leaves the phase alone, so the caller has to
// set Opening. The choices are read from the old lists first, because onOpened clears both lists
// and selects again from the wanted values.
void MainWindow::attachWorker() {
  // A new worker lists the screens and encoders again: the person's choices stay.
  if (screen_->count() > 0) wantedScreen_ = screen_->currentIndex();
  // The encoder is remembered by name, since its position may differ in the next list. "Automatic"
  // carries an empty string as its data.
  if (encoder_->count() > 0) wantedEncoder_ = encoder_->currentData().toString();
  worker_ = ConductorWorker::startOnThread(options_);
  workerShutDown_ = false;
  ConductorWorker* worker = worker_;
  connect(worker, &ConductorWorker::opened, this, &MainWindow::onOpened, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::discoveryFailed, this,
          [this](const QString& text) { noticeText_->setText(text); }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::notice, this,
          [this](const QString& text) { noticeText_->setText(text); }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::loggedIn, this, [this] {
    setPhase(Phase::Starting);
    showState(tr("Logged in to box %1; starting the stream...").arg(castingTo_));
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::streaming, this, [this] {
    // The signal may have been queued just before the person pressed Stop; acting on it would show
    // a running cast while the stop is still on its way.
    if (phase_ == Phase::Stopping) return;
    setPhase(Phase::Streaming);
    showState(tr("Casting to box %1 (%2)").arg(castingTo_, profile_->currentText()));
    saveChoices();
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::attemptFailed, this, [this](const QString& text) {
    if (phase_ == Phase::Stopping) return;  // the stop that follows says it
    setPhase(Phase::Idle);
    showState(tr("Not casting: %1").arg(text));
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::reconnectWaiting, this, &MainWindow::onReconnectWaiting,
          Qt::QueuedConnection);
  connect(worker, &ConductorWorker::reconnecting, this, [this](int attempt) {
    // An announcement that was queued before Stop was pressed must not replace the text of the
    // stop.
    if (phase_ != Phase::Reconnecting) return;
    showState(tr("Reconnecting to box %1 (try %2)...").arg(castingTo_).arg(attempt));
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::reconnected, this, [this](int attempt) {
    if (phase_ != Phase::Reconnecting) return;  // a stop is on its way
    setPhase(Phase::Streaming);
    showState(tr("Casting to box %1 again after try %2 (%3)")
                  .arg(castingTo_, QString::number(attempt), profile_->currentText()));
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::ended, this, [this](const QString& text) {
    // Applies while stopping too: the phase is then Idle when stopped arrives, which is how that
    // handler knows to leave this text alone.
    setPhase(Phase::Idle);
    showState(tr("Ended: %1").arg(text));
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::stopped, this, [this] {
    // The box may have ended the call first; its reason stays on show.
    if (phase_ == Phase::Stopping) {
      setPhase(Phase::Idle);
      showState(tr("Stopped."));
    }
    // Carries out a close that was confirmed while the cast still ran. The phase has left Stopping
    // by now, so closeEvent accepts instead of asking again.
    if (closeConfirmed_) close();
  }, Qt::QueuedConnection);
  connect(worker, &ConductorWorker::statisticsRead, this, &MainWindow::onStatistics,
          Qt::QueuedConnection);
  connect(worker, &ConductorWorker::screensCounted, this, &MainWindow::onScreensCounted,
          Qt::QueuedConnection);
  connect(worker->bridge(), &NotifyBridge::boxDetected, this, &MainWindow::onBoxDetected,
          Qt::QueuedConnection);
  connect(worker->bridge(), &NotifyBridge::fullscreenChanged, this,
          &MainWindow::onFullscreenChanged, Qt::QueuedConnection);
  // Queued last, after all the connections are made: the worker makes its conductor in open, so
  // its answer and the first boxes found cannot be missed.
  QMetaObject::invokeMethod(worker, "open", Qt::QueuedConnection);
}

void MainWindow::watchScreen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, &MainWindow::onDisplayChanged);
}

void MainWindow::onDisplayChanged() {
  if (worker_) QMetaObject::invokeMethod(worker_, "displayChanged", Qt::QueuedConnection);
}

// An unchanged count keeps the list as it is. While opening, the list is left to onOpened, which
// fills it from the new worker's own count.
void MainWindow::onScreensCounted(int screens) {
  if (screens == screen_->count() || phase_ == Phase::Opening || phase_ == Phase::Unusable) return;
  const int current = screen_->currentIndex();
  const QSignalBlocker quiet(screen_);
  screen_->clear();
  for (int i = 0; i < screens; ++i) screen_->addItem(tr("Screen %1").arg(i + 1), i);
  if (screens <= 0) screen_->addItem(tr("The whole desktop"), -1);
  // The choice is kept by position. With the third screen chosen (index 2) and two screens left, 2
  // is out of range and the first is chosen.
  screen_->setCurrentIndex(current >= 0 && current < screen_->count() ? current : 0);
}

// The screen and encoder lists are still empty here, so those two choices wait in wantedScreen_
// and wantedEncoder_ until onOpened can apply them.
void MainWindow::restoreChoices() {
  const RememberedChoices choices = WindowSettings::load();
  boxAddress_->setText(choices.box);
  profile_->setCurrentIndex(profile_->findData(choices.mode));
  wantedScreen_ = choices.screen;
  wantedEncoder_ = choices.encoder;
  reconnect_->setChecked(choices.reconnect);
}

// An empty list means the worker has not reported yet. The wanted values are then written back, so
// closing the window early does not lose the remembered screen and encoder. The access code is not
// among the saved choices.
void MainWindow::saveChoices() {
  RememberedChoices choices;
  choices.box = boxAddress_->text().trimmed();
  choices.mode = profile_->currentData().toInt();
  choices.screen = screen_->count() > 0 ? screen_->currentIndex() : wantedScreen_;
  choices.encoder = encoder_->count() > 0 ? encoder_->currentData().toString() : wantedEncoder_;
  choices.reconnect = reconnect_->isChecked();
  WindowSettings::save(choices);
}

// Answers the queued open call. With a problem, the phase becomes Unusable, in which setPhase
// turns off the fields and buttons; without one, the lists are rebuilt and casting becomes
// possible.
void MainWindow::onOpened(int screens, const QStringList& encoders, const QString& problem) {
  if (!problem.isEmpty()) {
    keepStateOnOpen_ = false;
    setPhase(Phase::Unusable);
    showState(problem);
    return;
  }
  screen_->clear();
  for (int i = 0; i < screens; ++i) screen_->addItem(tr("Screen %1").arg(i + 1), i);
  if (screens <= 0) screen_->addItem(tr("The whole desktop"), -1);
  // A remembered screen that is no longer there leaves the first entry chosen, as a combo box
  // selects the first item added to it.
  if (wantedScreen_ >= 0 && wantedScreen_ < screens) screen_->setCurrentIndex(wantedScreen_);
  encoder_->clear();
  // This entry takes index 0 and moves the names up by one; connectAndStart subtracts that one
  // again.
  encoder_->addItem(tr("Automatic"), QString());
  for (const QString& name : encoders) encoder_->addItem(name, name);
  // An empty name finds "Automatic". A name that is no longer listed gives -1 and leaves
  // "Automatic" chosen, and of two encoders with the same name the first is taken.
  const int remembered = encoder_->findData(wantedEncoder_);
  if (remembered >= 0) encoder_->setCurrentIndex(remembered);
  setPhase(Phase::Idle);
  // After a cancelled attempt or a stopped reconnect try, the text that says so stays on show
  // instead of being replaced by the new worker's "Ready".
  if (!keepStateOnOpen_) showState(tr("Ready. Choose a box, type its access code and cast."));
  keepStateOnOpen_ = false;
}

// Address and port together identify a row, so a box that answers several probes updates its name
// and version instead of being listed again. Two ports on one address make two rows.
void MainWindow::onBoxDetected(const BoxEntry& box) {
  const QString address = box.ip + QLatin1Char(':') + QString::number(box.port);
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; i < boxList_->topLevelItemCount(); ++i) {
    if (boxList_->topLevelItem(i)->text(1) == address) item = boxList_->topLevelItem(i);
  }
  if (item == nullptr) {
    // The limit holds back new rows; boxes listed already are still updated when the list is full.
    if (boxList_->topLevelItemCount() >= static_cast<int>(kMostListedBoxes)) return;
    item = new QTreeWidgetItem(boxList_);
  }
  item->setText(0, box.name.isEmpty() ? tr("(no name)") : box.name);
  item->setText(1, address);
  item->setText(2, versionText(box.version));
}

void MainWindow::chooseListedBox() {
  const QList<QTreeWidgetItem*> chosen = boxList_->selectedItems();
  // These are the phases in which setPhase leaves the address field enabled. During a cast, a
  // click in the list must not change the address that saveChoices stores.
  if (!chosen.isEmpty() && (phase_ == Phase::Idle || phase_ == Phase::Opening)) {
    boxAddress_->setText(chosen.first()->text(1));
  }
}

// Text that does not parse as an address is no error here: the worker gets an empty string and
// runs its pass without the extra probe. A typed port is not passed on.
void MainWindow::refreshBoxes() {
  if (!worker_) return;
  const BoxAddress typed = BoxAddress::parse(boxAddress_->text());
  noticeText_->clear();
  QMetaObject::invokeMethod(worker_, "refresh", Qt::QueuedConnection,
                            Q_ARG(QString, typed.ok ? typed.ip : QString()));
}

void MainWindow::connectAndStart() {
  // Return in the access code field also leads here, and that field is already enabled while the
  // worker opens. Leaving Idle further down also keeps a second Return from queueing a second
  // attempt.
  if (phase_ != Phase::Idle || !worker_) return;
  const BoxAddress box = BoxAddress::parse(boxAddress_->text());
  if (!box.ok) {
    showState(tr("Not casting: \"%1\" is not a box address; type four numbers with dots, "
                 "such as 192.168.1.20, optionally with :port.")
                  .arg(boxAddress_->text().left(40)));
    return;
  }
  StartRequest request;
  request.ip = box.ip;
  request.port = box.port;
  request.mode = profile_->currentData().toInt();
  request.screen = screen_->currentData().toInt();
  // Index 0 is "Automatic" and becomes -1, the media library's choice; index 1 becomes 0, the
  // first name the worker reported.
  request.encoder = encoder_->currentIndex() > 0 ? encoder_->currentIndex() - 1 : -1;
  // With reconnecting on, the worker keeps the code in memory for the new logins.
  request.reconnect = reconnect_->isChecked();
  {
    // The field lets go of its text first, so that this copy is the last one and is
    // overwritten in place.
    QString typed = accessCode_->text();
    accessCode_->clear();
    QByteArray utf8 = typed.toUtf8();
    // The queued call copies the request but shares this string, so when the worker wipes it, the
    // copies of the request see it emptied as well.
    request.accessCode = std::make_shared<std::string>(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // data() first makes a private copy if the text is still shared. Were the field still holding
    // the text, the zeros would go into that new copy and the original characters would remain.
    QChar* characters = typed.data();
    for (qsizetype i = 0; i < typed.size(); ++i) characters[i] = QChar();
    char* bytes = utf8.data();
    for (qsizetype i = 0; i < utf8.size(); ++i) bytes[i] = '\0';
  }
  // Kept apart from the address field, which can be edited again once idle; the state texts, the
  // tray and the close question name the box from here.
  castingTo_ = box.ip + QLatin1Char(':') + QString::number(box.port);
  saveChoices();
  setPhase(Phase::Connecting);
  showState(tr("Connecting to box %1...").arg(castingTo_));
  noticeText_->clear();
  QMetaObject::invokeMethod(worker_, "connectAndStart", Qt::QueuedConnection,
                            Q_ARG(lumowindow::StartRequest, request));
}

void MainWindow::cancelAttempt() {
  if (phase_ != Phase::Connecting && phase_ != Phase::Starting) return;
  // Must come before showState: replaceWorker marks the state text to be kept, so this message
  // outlasts the new worker's opening.
  replaceWorker();
  showState(tr("Cancelled: box %1 did not answer.").arg(castingTo_));
}

// The old worker is abandoned first, so that its blocked attempt reports nothing more, then cut
// off from the window and told to shut down. That call runs once the blocked one returns, and
// nothing here waits for it, so two workers may exist for a while.
void MainWindow::replaceWorker() {
  // The worker's thread waits in the library until the box answers or its connection ends;
  // it finishes and deletes its conductor on its own then. A new worker takes over now.
  if (worker_) {
    worker_->abandon();
    disconnect(worker_, nullptr, this, nullptr);
    disconnect(worker_->bridge(), nullptr, this, nullptr);
    QMetaObject::invokeMethod(worker_, "shutDown", Qt::QueuedConnection);
    worker_.clear();
  }
  attachWorker();
  // Casting stays off until the new worker's opened signal arrives. That signal is queued, so it
  // is handled after the flag below has been set.
  setPhase(Phase::Opening);
  keepStateOnOpen_ = true;
}

void MainWindow::onReconnectWaiting(int attempt, qint64 pauseMs, const QString& text) {
  // After Stop the phase is Stopping or already past it, and an announcement still in the queue
  // must not bring the tries back on screen.
  if (phase_ != Phase::Streaming && phase_ != Phase::Reconnecting) return;
  if (phase_ == Phase::Streaming) noticeText_->clear();  // what the box said is over
  setPhase(Phase::Reconnecting);
  // The outcome is a clause of the command line's ("the connection to the box was lost"):
  // here it opens a line.
  QString outcome = text;
  if (!outcome.isEmpty()) outcome[0] = outcome[0].toUpper();
  // Whole seconds are shown plain and others with two decimals: 2000 gives "2" and 1500 gives
  // "1.50".
  const QString seconds = pauseMs % 1000 == 0 ? QString::number(pauseMs / 1000)
                                              : QString::number(static_cast<double>(pauseMs) / 1000.0, 'f', 2);
  // One arg call with all four texts replaces the markers in a single pass, so a percent sign and
  // digit inside the outcome stay as they are.
  showState(tr("%1\nTry %2 to reach box %3 in %4 s. Stop ends the tries.")
                .arg(outcome, QString::number(attempt), castingTo_, seconds));
}

void MainWindow::stopCasting() {
  if ((phase_ != Phase::Streaming && phase_ != Phase::Reconnecting) || !worker_) return;
  // Asking also forbids new tries, so it comes before the choice. On false, no try is waiting and
  // the queued stopMirror gets its turn; on true, it would sit behind a try that may block for as
  // long as the box is silent.
  if (worker_->requestStop()) {
    // A reconnect try waits for its box: the worker is left to end with it.
    replaceWorker();
    showState(tr("Stopped."));
    // The old worker is disconnected, so its stopped signal will not close the window; a confirmed
    // close has to happen here. The phase is Opening now, which closeEvent lets through.
    if (closeConfirmed_) close();
    return;
  }
  // Set before the call is queued, so that signals already on their way meet the Stopping phase.
  // The worker emits stopped even if no stream ran, which ends this phase.
  setPhase(Phase::Stopping);
  showState(tr("Stopping..."));
  QMetaObject::invokeMethod(worker_, "stopMirror", Qt::QueuedConnection);
}

void MainWindow::onStatistics(const MediaStatistics& statistics) {
  // Figures that were queued before the stream ended are dropped, as the label is cleared and
  // hidden by then.
  if (phase_ != Phase::Streaming) return;
  statisticsText_->setText(tr("%1 frames/s, %2 kbit/s, latency %3 ms")
                               .arg(statistics.framesPerSecond, 0, 'f', 1)
                               .arg(statistics.bitrateKbps, 0, 'f', 0)
                               .arg(statistics.latencyMs, 0, 'f', 1));
}

void MainWindow::onFullscreenChanged(bool fullscreen) {
  // The box's own change: shown, not sent back.
  const QSignalBlocker quiet(fullscreenButton_);
  fullscreenButton_->setChecked(fullscreen);
  if (phase_ == Phase::Streaming) {
    noticeText_->setText(fullscreen ? tr("The box shows the stream full screen.")
                                    : tr("The box left full screen."));
  }
}

// The one place that turns a phase into what can be clicked and seen. phase_ is stored first
// because updateTray reads it at the end. Box, code and profile can be filled in while the worker
// opens; screen and encoder wait for its lists.
void MainWindow::setPhase(Phase phase) {
  phase_ = phase;
  const bool idle = phase == Phase::Idle;
  const bool busy = phase == Phase::Connecting || phase == Phase::Starting;
  const bool streaming = phase == Phase::Streaming;
  const bool reconnecting = phase == Phase::Reconnecting;
  connectButton_->setEnabled(idle);
  reconnect_->setEnabled(idle || phase == Phase::Opening);
  boxAddress_->setEnabled(idle || phase == Phase::Opening);
  accessCode_->setEnabled(idle || phase == Phase::Opening);
  profile_->setEnabled(idle || phase == Phase::Opening);
  screen_->setEnabled(idle);
  encoder_->setEnabled(idle);
  // Stays on during a cast, so other boxes can be looked for meanwhile; the worker handles the
  // request in its turn.
  refreshButton_->setEnabled(phase != Phase::Unusable && phase != Phase::Opening);
  stopButton_->setEnabled(streaming || reconnecting);
  fullscreenButton_->setEnabled(streaming);
  cancelButton_->setVisible(busy);
  cancelButton_->setEnabled(busy);
  busy_->setVisible(busy || reconnecting || phase == Phase::Opening || phase == Phase::Stopping);
  statisticsText_->setVisible(streaming);
  if (!streaming) {
    statisticsText_->clear();
    const QSignalBlocker quiet(fullscreenButton_);
    // Reconnecting counts as not streaming, so the button is off again when the stream comes back.
    // The blocker keeps this reset from running the toggled handler.
    fullscreenButton_->setChecked(false);
  }
  updateTray();
}

void MainWindow::showState(const QString& text) {
  // The label is set before the signal goes out, so a directly connected receiver that reads it
  // finds the new text.
  stateText_->setText(text);
  emit stateShown(text);
}

// The icon is made at the first cast, then hidden and shown again rather than rebuilt. The tool
// tip is set on each showing, because the next cast may go to another box.
void MainWindow::updateTray() {
  const bool wanted = (phase_ == Phase::Streaming || phase_ == Phase::Reconnecting) &&
                      QSystemTrayIcon::isSystemTrayAvailable();
  if (!wanted) {
    if (tray_ != nullptr) tray_->hide();
    return;
  }
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    auto* menu = new QMenu(this);
    menu->addAction(tr("Show the window"), this, [this] {
      showNormal();
      raise();
      activateWindow();
    });
    menu->addAction(tr("Stop casting"), this, &MainWindow::stopCasting);
    tray_->setContextMenu(menu);
  }
  tray_->setToolTip(tr("Lumo: casting to box %1").arg(castingTo_));
  tray_->show();
}

void MainWindow::stopAndClose() {
  // Set before stopCasting, which may close the window itself when it has to leave a reconnect try
  // behind.
  closeConfirmed_ = true;
  if (closeQuestion_ != nullptr) closeQuestion_->hide();
  if (phase_ == Phase::Streaming || phase_ == Phase::Reconnecting) {
    stopCasting();  // closes once stopped
  } else if (phase_ != Phase::Stopping) {
    // The cast may have ended while the question was open, so there is nothing left to stop. While
    // Stopping, neither branch runs: the stopped handler sees closeConfirmed_ and closes.
    close();
  }
}

// A cast or a stop in progress refuses the event and keeps the window open; the close is repeated
// from code once the stop is done. In the other phases the choices are saved and the worker shut
// down before the event is accepted.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (phase_ == Phase::Streaming || phase_ == Phase::Reconnecting || phase_ == Phase::Stopping) {
    event->ignore();
    if (phase_ == Phase::Stopping) return;  // the stop closes the window when it is done
    if (closeQuestion_ == nullptr) {
      closeQuestion_ = new QMessageBox(QMessageBox::Question, tr("Lumo"),
                                       tr("Casting to box %1. Stop casting and close?").arg(castingTo_),
                                       QMessageBox::Yes | QMessageBox::No, this);
      closeQuestion_->setObjectName("closeQuestion");
      closeQuestion_->setDefaultButton(QMessageBox::No);
      connect(closeQuestion_, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes) stopAndClose();
      });
    }
    // open() returns at once, so the worker's signals are still handled while the question shows.
    // The phase may therefore change before the answer, and stopAndClose looks at it anew.
    closeQuestion_->open();
    return;
  }
  if (phase_ == Phase::Connecting || phase_ == Phase::Starting) {
    // Nothing is cast yet; the attempt that waits for the box is given up.
    if (worker_) {
      // Marking the worker here makes shutDownWorker skip its wait; without it, closing would hang
      // for up to five seconds on a box that does not answer.
      worker_->abandon();
      disconnect(worker_, nullptr, this, nullptr);
      disconnect(worker_->bridge(), nullptr, this, nullptr);
    }
  }
  saveChoices();
  shutDownWorker();
  if (tray_ != nullptr) tray_->hide();
  event->accept();
}

// Reached from closeEvent and from the destructor; the flag makes the second call do nothing, and
// attachWorker resets it for a new worker. The wait blocks the window's thread for at most
// kShutDownWaitMs, so that the stream can be stopped in order, and closing goes on even if that
// time runs out.
void MainWindow::shutDownWorker() {
  if (workerShutDown_ || !worker_) return;
  workerShutDown_ = true;
  ConductorWorker* worker = worker_;
  disconnect(worker, nullptr, this, nullptr);
  disconnect(worker->bridge(), nullptr, this, nullptr);
  QThread* thread = worker->thread();
  // Read before shutDown is queued: once it has run, the worker's thread deletes the worker.
  const bool abandoned = worker->abandoned();
  QMetaObject::invokeMethod(worker, "shutDown", Qt::QueuedConnection);
  // An abandoned attempt may wait for its box much longer: it ends on its own.
  if (!abandoned) thread->wait(kShutDownWaitMs);
  worker_.clear();
}

}  // namespace lumowindow
