// The window against the box emulator on loopback, with the real control library.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSettings>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "BoxAddress.h"
#include "ConductorIntf.h"
#include "LoopbackPorts.h"
#include "MainWindow.h"
#include "NetNamespace.h"
#include "NotifyBridge.h"
#include "TraceCapture.h"
#include "UserTexts.h"
#include "WindowApp.h"
#include "WindowTexts.h"
#include "XvfbServer.h"
#include "FakeTrayOwner.h"
#include "boxemu/BoxEmulator.h"

using namespace std::chrono_literals;
using lumowindow::MainWindow;
namespace wire = boxemu::wire;

namespace {

// Every box in these tests logs in with this code unless a test gives it another. It is also the
// text searched for in the traces and in the stored settings to show that the code does not leak,
// so it should be a string that nothing else there would contain. It must differ from the wrong
// codes 111111 and 999999.
constexpr char kPin[] = "483920";
// Upper limit for waits that end as soon as their condition holds, so a passing test seldom spends
// it. Checks that something does not happen use short fixed waits instead.
constexpr int kWaitMs = 10000;

// Set once in main before the tests run. Tests that need the fixed discovery port 8089 skip or do
// without discovery while it is false, because outside a private namespace the probe would reach
// whatever listens there on this machine.
bool privateNetwork = false;

// Ends a wait of the window that the test cannot otherwise end: if the window blocked its
// own thread in the library, closing the box's connection returns the library's call, so
// the test fails instead of hanging.
class Watchdog {
 public:
  // The box is kept by reference and used from the thread, so it must outlive the watchdog.
  // Declare the watchdog in a block that ends before the box is reset or replaced.
  Watchdog(boxemu::BoxEmulator& box, std::chrono::milliseconds limit)
      : thread_([this, &box, limit] {
          std::unique_lock<std::mutex> guard(lock_);
          // The predicate covers a destructor that ran before the thread got here, and wake-ups
          // without a cause. wait_for returns false just when the limit passed with finished_
          // still unset.
          if (!done_.wait_for(guard, limit, [this] { return finished_; })) {
            // Set before the connection is closed: the close can release the test's thread at
            // once, and that thread must then already read true from fired().
            fired_ = true;
            box.closeConnection();
          }
        }) {}
  // Ends the wait early and joins the thread, so that it cannot touch the box or these members
  // once they are gone.
  ~Watchdog() {
    {
      // Setting the flag under the lock keeps the notification from falling between the thread's
      // check and its sleep. The inner block releases the lock before join(); holding it there
      // would hang, since the thread needs it to wake up.
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  // Read by the test while the thread may still be running and without taking lock_, which is why
  // the flag is atomic.
  bool fired() const { return fired_; }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
  // Must stay the last member: members are built in order of declaration, and the thread uses the
  // lock, the condition and both flags as soon as it starts.
  std::thread thread_;
};

// The real conductor, with changes a test asks for: a broadcast that fails as on a PC
// without a network (the library then ends its discovery for good), or more screens.
class ChangedConductor final : public ConductorIntf {
 public:
  // Filled by position in the tests, so the order of the fields counts: {true, 0} fails the
  // broadcast and keeps the real screens, {false, 3} keeps the broadcast and shows three screens.
  struct Changes {
    bool broadcastFails = false;
    int screens = 0;  // 0: the media library's own count
  };
  // Takes ownership of the real conductor, which the destructor deletes.
  ChangedConductor(ConductorIntf* real, Changes changes) : real_(real), changes_(changes) {}
  ~ChangedConductor() override { delete real_; }
  // The changes are captured by value because the worker options keep the factory after this call
  // has returned. Each call wraps a new real conductor with the same changes, so a conductor made
  // later, for example after a cancelled attempt, still shows three screens.
  static lumoclient::ConductorFactory factory(Changes changes) {
    return [changes](ConductorNotify* notify) -> ConductorIntf* {
      return new ChangedConductor(createConductor(notify), changes);
    };
  }

  // With broadcastFails the real start is not called, so nothing is broadcast. Stopping the real
  // discovery first puts the library in the state it has after such a failure, and the error is
  // then returned as the result of the start.
  int startServerDetecting() override {
    if (!changes_.broadcastFails) return real_->startServerDetecting();
    real_->stopServerDetecting();
    return ENETUNREACH;
  }
  int stopServerDetecting() override { return real_->stopServerDetecting(); }
  int probeServer(const ServerInfo* server) override { return real_->probeServer(server); }
  int connectServer(const char* ip, unsigned short port, const char* pin) override {
    return real_->connectServer(ip, port, pin);
  }
  int connectServer(const char* ip, unsigned short port) override { return real_->connectServer(ip, port); }
  int setMirrorMode(int mode) override { return real_->setMirrorMode(mode); }
  int onDisplayChange() override { return real_->onDisplayChange(); }
  int screenCount() override { return changes_.screens > 0 ? changes_.screens : real_->screenCount(); }
  // Invented screens are unknown to the real library, so the index is checked here and not passed
  // on. With 3 screens, index 2 gives 0, while 3 and -1 give -1.
  int setScreen(int index) override {
    if (changes_.screens == 0) return real_->setScreen(index);
    return index >= 0 && index < changes_.screens ? 0 : -1;
  }
  int mediaItemCount() override { return real_->mediaItemCount(); }
  int mediaItemName(int index, char* name) override { return real_->mediaItemName(index, name); }
  int setMediaItem(int value) override { return real_->setMediaItem(value); }
  int startMirror() override { return real_->startMirror(); }
  int stopMirror() override { return real_->stopMirror(); }
  int requestFullscreen() override { return real_->requestFullscreen(); }
  int exitFullscreen() override { return real_->exitFullscreen(); }
  MediaPortIntf* mediaPort() override { return real_->mediaPort(); }

 private:
  ConductorIntf* real_;
  const Changes changes_;
};

}  // namespace

// One object runs all the tests, so whatever a test changes in a member is still there for the
// next one unless init() or cleanup() resets it. A test normally calls startBox(), then
// openWindow(), then startCasting() or castAndWait(), in that order, because the cast needs the
// box's port and the window's fields. The helpers share box_ and window_, and trace_ records the
// library's lines from init() to the end of cleanup().
class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing_support::TraceCapture> trace_;
  std::unique_ptr<boxemu::BoxEmulator> box_;
  std::unique_ptr<MainWindow> window_;

  // Looks a child up by its object name, at any depth. A missing name ends the whole run through
  // qFatal, so callers use the result without a null check; renaming a widget in the window means
  // changing the name here too.
  template <typename T>
  T* widget(const char* name) {
    T* found = window_->findChild<T*>(name);
    if (found == nullptr) qFatal("no widget %s", name);
    return found;
  }
  QString stateText() { return widget<QLabel>("stateText")->text(); }

  // Session port 0 lets the system pick a free port, which boxAddress() reads back after the
  // start. Discovery has the fixed port 8089, so a test should ask for it only with a private
  // network.
  void startBox(bool discovery = false) {
    boxemu::BoxOptions options;
    options.sessionPort = 0;
    options.discovery = discovery;
    options.discoveryPort = discovery ? 8089 : 0;
    options.pinCode = kPin;
    box_ = std::make_unique<boxemu::BoxEmulator>(options);
    QCOMPARE(box_->start(), 0);
  }
  QString boxAddress() const { return QStringLiteral("127.0.0.1:%1").arg(box_->sessionPort()); }

  // Pauses between reconnect tries short enough for a test; a long first one keeps the window
  // waiting in its first pause.
  std::chrono::milliseconds firstPause_ = 100ms;
  // Upper end of the doubling: with 100 ms and 400 ms the pauses run 100, 200, 400, 400 ms.
  // openWindow() copies both values into the options, so a test must change them before it opens
  // the window.
  std::chrono::milliseconds longestPause_ = 400ms;

  // Returns once the window is idle, which is when the cast can be started. A test that looks at
  // the opening phase, or expects the window to become unusable, builds the window itself.
  void openWindow(const QStringList& probes = {}, lumoclient::ConductorFactory factory = {}) {
    lumowindow::WorkerOptions options;
    options.firstReconnectPause = firstPause_;
    options.longestReconnectPause = longestPause_;
    // An empty factory means the real conductor, unchanged.
    options.createConductor = factory ? factory : [](ConductorNotify* notify) { return createConductor(notify); };
    options.broadcast = false;  // never a broadcast on the machine's network
    options.probeAddresses = probes;
    window_ = std::make_unique<MainWindow>(options);
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Idle, kWaitMs);
  }

  // Types the address and the code and clicks, without waiting for any outcome, so a test can
  // watch the attempt itself. The code has to be typed for every cast, because the window wipes
  // the field.
  void startCasting(const QString& code = kPin) {
    widget<QLineEdit>("boxAddress")->setText(boxAddress());
    widget<QLineEdit>("accessCode")->setText(code);
    QTest::mouseClick(widget<QPushButton>("connectButton"), Qt::LeftButton);
  }
  void castAndWait() {
    startCasting();
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Streaming, kWaitMs);
  }

  // Closes the window while casting, answering the question with `answer`.
  void closeAnswering(QMessageBox::StandardButton answer) {
    // close() returning false means that the window refused the close and asks first. The question
    // is looked up right after the call, so it must be shown without blocking inside close(). It
    // is found by name, so a question answered earlier must be gone before the next one is asked.
    QVERIFY(!window_->close());
    auto* question = window_->findChild<QMessageBox*>("closeQuestion");
    QVERIFY(question != nullptr);
    QTRY_VERIFY(question->isVisible());
    QTest::mouseClick(question->button(answer), Qt::LeftButton);
  }

  // Called by cleanup() for every test, also those that are not about the code, and after the
  // workers have finished, so that the lines of the shutdown are searched as well.
  void noTraceCarriesTheCode() {
    for (const auto& line : trace_->lines()) QVERIFY2(line.text.find(kPin) == std::string::npos, line.text.c_str());
  }

 private slots:
  void initTestCase() {
    // The library reads the stream profiles from the working directory.
    QVERIFY2(QFile::exists("LumoClient.ini"), "run in build/bin, where LumoClient.ini is");
  }

  void init() {
    // Choices stored by one test must not fill the fields of the next. main points the
    // configuration folder at a temporary directory, so the settings of the person running the
    // tests are not touched.
    QSettings("Lumo", "LumoClient").clear();
    firstPause_ = 100ms;
    longestPause_ = 400ms;
    trace_ = std::make_unique<testing_support::TraceCapture>();
  }

  void cleanup() {
    // The window goes before the box, so that it shuts down by itself and does not react to a lost
    // connection instead.
    window_.reset();
    box_.reset();  // ends what an abandoned attempt still waits for
    // Every conductor of the test is stopped and deleted.
    QTRY_COMPARE_WITH_TIMEOUT(lumowindow::ConductorWorker::unfinishedWorkers(), 0, kWaitMs);
    // Must come after the wait for the workers and before the trace is dropped, since a worker can
    // still write lines while it ends.
    noTraceCarriesTheCode();
    trace_.reset();
  }

  void boxAddressesAreReadStrictly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("port");
    // An address without a port gets 8088.
    QTest::newRow("address alone") << "192.168.1.20" << true << "192.168.1.20" << 8088;
    QTest::newRow("with port and blanks") << " 10.0.0.7:9000 " << true << "10.0.0.7" << 9000;
    // Groups with leading zeros are read as decimal: 010 is 10, not the 8 that an octal reading
    // would give.
    QTest::newRow("leading zeros") << "010.000.0.1" << true << "10.0.0.1" << 8088;
    QTest::newRow("highest port") << "1.2.3.4:65535" << true << "1.2.3.4" << 65535;
    QTest::newRow("group too big") << "256.1.1.1" << false << "" << 0;
    QTest::newRow("three groups") << "1.2.3" << false << "" << 0;
    QTest::newRow("port 0") << "1.2.3.4:0" << false << "" << 0;
    // One above the highest port, so a parser that cut the number to 16 bits would wrongly accept
    // it as port 0.
    QTest::newRow("port too big") << "1.2.3.4:65536" << false << "" << 0;
    QTest::newRow("empty port") << "1.2.3.4:" << false << "" << 0;
    QTest::newRow("host name") << "box.local" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    // Blanks around the whole text are dropped, as in the second row, but one between address and
    // port makes the text invalid.
    QTest::newRow("inner blank") << "1.2.3.4 :80" << false << "" << 0;
  }
  void boxAddressesAreReadStrictly() {
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    const lumowindow::BoxAddress address = lumowindow::BoxAddress::parse(typed);
    QCOMPARE(address.ok, ok);
    // For a refused text just the flag is checked; the address and port columns of those rows
    // carry no expectation.
    if (!ok) return;
    QFETCH(QString, ip);
    QFETCH(int, port);
    QCOMPARE(address.ip, ip);
    QCOMPARE(int(address.port), port);
  }

  void fieldsFromTheNetworkAreShownSafely_data() {
    QTest::addColumn<QByteArray>("field");  // exactly the field's bytes
    QTest::addColumn<QString>("shown");
    // The length is given because the literal contains NULs, at which the constructor without a
    // length would stop. Eight letters and four NULs make 12.
    QTest::newRow("plain") << QByteArray("Lumo Box\0\0\0\0", 12) << "Lumo Box";
    QTest::newRow("no terminating NUL") << QByteArray("ABCDEFGH") << "ABCDEFGH";
    // Only the control characters themselves go: ESC, CR and LF are dropped, while the harmless
    // rest of the escape sequence, "[2J", stays as plain text.
    QTest::newRow("controls dropped") << QByteArray("Bo\x1b[2Jx\r\n\0", 10) << "Bo[2Jx";
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the c and d of "cd" would be read as part of it. The broken UTF-8 row is split before its b
    // for the same reason.
    QTest::newRow("direction override dropped") << QByteArray("ab\xe2\x80\xae" "cd\0", 8) << "abcd";
    QTest::newRow("Chinese kept") << QByteArray("\xe5\xae\xa2\xe5\x8e\x85\0", 7) << QString::fromUtf8("客厅");
    // The byte 0xff occurs nowhere in valid UTF-8. It becomes one replacement character, and the
    // letters on both sides survive.
    QTest::newRow("broken UTF-8 replaced") << QByteArray("a\xff" "b\0", 4) << QString::fromUtf8("a\xef\xbf\xbd" "b");
  }
  void fieldsFromTheNetworkAreShownSafely() {
    QFETCH(QByteArray, field);
    QFETCH(QString, shown);
    // The size is passed along because a field that fills all its bytes has no NUL to end it.
    QCOMPARE(lumowindow::NotifyBridge::fieldText(field.constData(), field.size()), shown);
  }

  void theBoxAppearsInTheList() {
    if (!privateNetwork) QSKIP("needs a network namespace of its own (root): the probe goes to port 8089");
    startBox(true);
    // The probe is sent to this address alone, as openWindow() keeps broadcasting off.
    openWindow({"127.0.0.1"});
    auto* list = widget<QTreeWidget>("boxList");
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, kWaitMs);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Lumo Box"));
    QCOMPARE(list->topLevelItem(0)->text(1), boxAddress());
    QCOMPARE(list->topLevelItem(0)->text(2), QString("1.0.0"));

    // Refresh probes again; the box answers again but stays one row.
    const std::size_t probes = box_->probes().size();
    QTest::mouseClick(widget<QPushButton>("refreshButton"), Qt::LeftButton);
    // The number of probes counted before the click makes this wait for a newer one, so the probe
    // sent when the window opened does not satisfy it.
    QVERIFY(box_->waitForProbe(5s, probes).has_value());
    // A second row that must not appear cannot be waited for, so the answer gets a moment to reach
    // the list before the rows are counted.
    QTest::qWait(200);
    QCOMPARE(list->topLevelItemCount(), 1);

    // Choosing the row fills the address the cast goes to.
    list->setCurrentItem(list->topLevelItem(0));
    QCOMPARE(widget<QLineEdit>("boxAddress")->text(), boxAddress());
  }

  void aFailedBroadcastDoesNotEndDiscoveryForGood() {
    if (!privateNetwork) QSKIP("needs a network namespace of its own (root): the probe goes to port 8089");
    startBox(true);
    lumowindow::WorkerOptions options;
    options.createConductor = ChangedConductor::factory({true, 0});
    // Unlike in openWindow(), broadcasting is on here, so that the window runs into the failing
    // start. No broadcast leaves the machine, since the changed conductor returns the error
    // without starting the real discovery.
    options.broadcast = true;
    options.probeAddresses = {"127.0.0.1"};
    window_ = std::make_unique<MainWindow>(options);
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Idle, kWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(widget<QLabel>("noticeText")->text().startsWith("Cannot send the discovery probe: "),
                              qPrintable(widget<QLabel>("noticeText")->text()), kWaitMs);
    // The probe to the single address must still find the box although the broadcast failed.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QTreeWidget>("boxList")->topLevelItemCount(), 1, kWaitMs);

    // Refresh probes again, from a conductor whose discovery is new.
    const std::size_t probes = box_->probes().size();
    QTest::mouseClick(widget<QPushButton>("refreshButton"), Qt::LeftButton);
    QVERIFY(box_->waitForProbe(5s, probes).has_value());
    // And the person can still cast.
    castAndWait();
  }

  void theWindowOpensAtOnce() {
    startBox();
    lumowindow::WorkerOptions options;
    options.createConductor = [](ConductorNotify* notify) { return createConductor(notify); };
    options.broadcast = false;
    // Built here and not by openWindow(), which returns when the window is idle and would skip the
    // opening phase checked below.
    window_ = std::make_unique<MainWindow>(options);
    window_->show();
    QCOMPARE(window_->windowTitle(), QString("Lumo"));
    QVERIFY(window_->isVisible());
    // Checked before the test waits for anything: the window must be visible with its title while
    // the conductor is still being prepared.
    QCOMPARE(window_->phase(), MainWindow::Phase::Opening);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Idle, kWaitMs);
    QVERIFY(widget<QComboBox>("screen")->count() >= 1);
    QCOMPARE(widget<QComboBox>("encoder")->itemText(0), QString("Automatic"));
  }

  void aControlLibraryThatCannotBeMadeIsSaid() {
    lumowindow::WorkerOptions options;
    options.createConductor = [](ConductorNotify*) -> ConductorIntf* { return nullptr; };
    options.broadcast = false;
    window_ = std::make_unique<MainWindow>(options);
    window_->show();
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Unusable, kWaitMs);
    QCOMPARE(stateText(), QString("The control library could not be created."));
    QVERIFY(!widget<QPushButton>("connectButton")->isEnabled());
  }

  void failedAttemptsSayWhy_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expected");  // a regular expression
    QTest::newRow("wrong code")
        << "wrong code"
        << "^Not casting: the box refused the access code; check the code shown on the TV and try "
           "again \\(code -9\\)$";
    QTest::newRow("code refused with a number")
        << "refuse 3"
        << "^Not casting: the box refused the access code; check the code shown on the TV and try "
           "again \\(code 3\\)$";
    QTest::newRow("call refused") << "refuse call" << "^Not casting: the box refused the call \\(code 5\\)$";
    // The port is chosen at run time, so the pattern accepts any number.
    QTest::newRow("nobody listens")
        << "closed port" << "^Not casting: box 127\\.0\\.0\\.1:\\d+ refused or closed the connection$";
    QTest::newRow("not an address") << "bad address" << "is not a box address";
    QTest::newRow("no stream profiles")
        << "no profiles" << "^Not casting: Cannot read the stream profiles from LumoClient.ini: ";
  }
  void failedAttemptsSayWhy() {
    QFETCH(QString, situation);
    QFETCH(QString, expected);
    startBox();
    openWindow();
    QString code = kPin;
    QString address = boxAddress();
    if (situation == "wrong code") code = "111111";
    if (situation == "refuse 3") box_->setLoginAnswer(boxemu::LoginAnswer::refuse(3));
    if (situation == "refuse call") box_->setSetupAnswer(boxemu::SetupAnswer::refuse(5));
    // A port on which nobody listens, so the connection is refused at once instead of timing out.
    if (situation == "closed port") address = QStringLiteral("127.0.0.1:%1").arg(testing_support::closedPort());
    // Above 65535, so the text already fails as an address and no box is contacted.
    if (situation == "bad address") address = "127.0.0.1:99999";
    // The library reads the profiles from the working directory.
    QTemporaryDir empty;
    const QString working = QDir::currentPath();
    if (situation == "no profiles") QVERIFY(QDir::setCurrent(empty.path()));
    // A failing check returns early, and the guard then still restores the directory, without
    // which later tests would not find LumoClient.ini. It is declared after the temporary
    // directory and so runs before that is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(working); });
    widget<QLineEdit>("boxAddress")->setText(address);
    widget<QLineEdit>("accessCode")->setText(code);
    QTest::mouseClick(widget<QPushButton>("connectButton"), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(stateText().contains(QRegularExpression(expected)), qPrintable(stateText()), kWaitMs);
    QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
    QVERIFY(widget<QPushButton>("connectButton")->isEnabled());
    // With a bad address the attempt ends before any login, so this row makes no claim about the
    // code field.
    if (situation != "bad address") {
      QVERIFY(widget<QLineEdit>("accessCode")->text().isEmpty());  // wiped after the login
    }
  }

  void theRightCodeCastsAndTheWindowFollowsTheBox() {
    startBox();
    openWindow();
    castAndWait();
    QVERIFY(stateText().startsWith("Casting to box " + boxAddress() + " (Screen sharing)"));
    QVERIFY(box_->messages().waitForMessage(wire::kConnectCallRqst, 5s).has_value());
    QVERIFY(widget<QPushButton>("stopButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("connectButton")->isEnabled());
    QVERIFY(widget<QLineEdit>("accessCode")->text().isEmpty());
    // The media library's figures, refreshed while casting.
    QTRY_VERIFY_WITH_TIMEOUT(widget<QLabel>("statisticsText")->text().contains(
                                 QRegularExpression("^[\\d.]+ frames/s, \\d+ kbit/s, latency [\\d.]+ ms$")),
                             kWaitMs);

    // The box switches full screen on and off: the control follows, and sends nothing back.
    auto* fullscreen = widget<QPushButton>("fullscreenButton");
    // Counted before the box switches, so that a request the window sends back by mistake would
    // show as a higher number.
    const std::size_t modifies = box_->messages().count(wire::kModifyCallRqst);
    QCOMPARE(box_->sendModifyCallRqst(1920, 1080), 0);
    QTRY_VERIFY_WITH_TIMEOUT(fullscreen->isChecked(), kWaitMs);
    QCOMPARE(box_->sendModifyCallRqst(0, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!fullscreen->isChecked(), kWaitMs);
    // Gives a request sent back by mistake the time to arrive before the count is compared.
    QTest::qWait(100);
    QCOMPARE(box_->messages().count(wire::kModifyCallRqst), modifies);
    // The person asks for full screen: the box is asked.
    QTest::mouseClick(fullscreen, Qt::LeftButton);
    QVERIFY(fullscreen->isChecked());
    QVERIFY(box_->messages().waitForCount(wire::kModifyCallRqst, modifies + 1, 5s));

    // The box hangs up: the reason in words, and the window is ready again.
    QCOMPARE(box_->sendHangupCallRqst(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QString("Ended: the box ended the call (reason 2)"), kWaitMs);
    QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
    QVERIFY(!fullscreen->isChecked());
    QVERIFY(!widget<QLabel>("statisticsText")->isVisible());

    // Again, and this time the person stops: the box hears the hang-up.
    box_->messages().clear();
    castAndWait();
    QTest::mouseClick(widget<QPushButton>("stopButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QString("Stopped."), kWaitMs);
    // The recorded messages were cleared before this second cast, so the hang-up found here comes
    // from the click on Stop.
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
  }

  void aChangeOfThePcsScreensReachesTheMediaLibrary() {
    startBox();
    openWindow();
    castAndWait();
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen != nullptr);
    // What the platform reports when the PC's display is resized.
    emit screen->geometryChanged(QRect(0, 0, 1024, 768));
    // The library's own trace line shows that the signal got from the window as far as the real
    // conductor. The check after it makes sure that the cast goes on.
    QVERIFY(trace_->waitFor("(Conductor::onDisplayChange) onDisplayChange", 5s));
    QCOMPARE(window_->phase(), MainWindow::Phase::Streaming);
  }

  void aLostConnectionEndsTheCastInWords() {
    startBox();
    openWindow();
    castAndWait();
    // Reconnecting is off here, because init() cleared the settings and the test does not tick the
    // box. The loss therefore leads straight to Idle and not to Reconnecting.
    QCOMPARE(box_->closeConnection(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QString("Ended: the connection to the box was lost"), kWaitMs);
    QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
  }

  // A desktop that cannot share its screen: the cast that started ends with the desktop's
  // reason, and the box is told.
  void aCaptureThatTheDesktopEndsEndsTheCast() {
    // The three settings work together: the capture is forced to wayland, the display name is set
    // because a forced backend is not picked while it is unusable, and the bus address leads to a
    // socket that does not exist, so no portal can be asked.
    const struct Forced {
      const char* name;
      QByteArray value;
    } forced[] = {{"LUMO_CAPTURE", "wayland"}, {"WAYLAND_DISPLAY", "lumo-none"},
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    std::vector<std::pair<const char*, std::optional<QByteArray>>> kept;
    for (const Forced& variable : forced) {
      // The optional keeps "was not set" apart from "was set but empty", so that the first case is
      // unset again at the end and not left as an empty value.
      kept.emplace_back(variable.name, qEnvironmentVariableIsSet(variable.name)
                                           ? std::optional<QByteArray>(qgetenv(variable.name))
                                           : std::nullopt);
      qputenv(variable.name, variable.value);
    }
    const auto restore = qScopeGuard([&] {
      for (const auto& [name, value] : kept) value ? qputenv(name, *value) : qunsetenv(name);
    });
    startBox();
    openWindow();
    startCasting();
    // Only the start of the text is compared, because the rest of the quoted reason comes from the
    // failed connection to the bus.
    QTRY_VERIFY2_WITH_TIMEOUT(stateText().startsWith("Ended: this desktop offers no screen cast "
                                                     "(no screen-cast portal): \"cannot connect to the session bus"),
                              qPrintable(stateText()), kWaitMs);
    QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
  }

  // With reconnecting on, a lost connection is tried again with growing pauses, each try and
  // its outcome shown, until a box listens on the address again: the stream goes on there
  // with the code the person typed at the start.
  void aLostConnectionIsTriedAgainUntilTheBoxIsBack() {
    startBox();
    openWindow();
    widget<QCheckBox>("reconnectBox")->setChecked(true);
    castAndWait();
    const QString address = boxAddress();
    // Kept before the box goes: the window retries the old address, so the box that comes back has
    // to listen on this same port and not on a newly chosen one.
    const std::uint16_t port = box_->sessionPort();
    // Records each text as it is shown. With pauses from 100 ms, polling the label could miss
    // some. It starts once the cast runs, so its first entry is the loss.
    QSignalSpy shown(window_.get(), &MainWindow::stateShown);
    box_.reset();  // the box goes away: its connection and its port close
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Reconnecting, kWaitMs);
    QVERIFY(widget<QPushButton>("stopButton")->isEnabled());
    QVERIFY(widget<QProgressBar>("busyIndicator")->isVisible());
    QVERIFY(!widget<QCheckBox>("reconnectBox")->isEnabled());
    // Three tries fail while nobody listens.
    const auto failedTries = [&shown] {
      int failed = 0;
      // After a failed try the next text starts with its outcome, "Try 1 failed: ...". The text
      // after the loss has "Try 1 to reach" on its second line and starts with the loss, so it is
      // not counted.
      for (const QList<QVariant>& text : shown) failed += text.at(0).toString().startsWith("Try ") ? 1 : 0;
      return failed;
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedTries() >= 3, kWaitMs);
    QCOMPARE(window_->phase(), MainWindow::Phase::Reconnecting);

    boxemu::BoxOptions options;
    options.sessionPort = port;
    options.discovery = false;
    options.pinCode = kPin;  // only the right code logs in
    box_ = std::make_unique<boxemu::BoxEmulator>(options);
    QCOMPARE(box_->start(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Streaming, kWaitMs);
    QVERIFY2(stateText().startsWith("Casting to box " + address + " again after try "), qPrintable(stateText()));
    QVERIFY(box_->messages().waitForMessage(wire::kLoginRqst, 5s).has_value());
    QVERIFY(box_->messages().waitForMessage(wire::kConnectCallRqst, 5s).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("statisticsText")->text().isEmpty(), kWaitMs);

    // What the state area said, in order: the loss, then for each try its pause, the try and
    // its outcome; the pauses double up to the longest.
    QStringList texts;
    for (const QList<QVariant>& text : shown) texts << text.at(0).toString();
    const QRegularExpression waiting("^(.*)\nTry (\\d+) to reach box " + QRegularExpression::escape(address) +
                                     " in ([\\d.]+) s\\. Stop ends the tries\\.$");
    // Three failed tries give at least nine texts: a pause and a try for each of the attempts 1 to
    // 3, the same for attempt 4, which opens with the third failure, and the final "Casting to
    // box".
    QVERIFY2(texts.size() >= 9, qPrintable(texts.join(" | ")));
    int attempt = 1;
    double lastPause = 0;
    // Walks the texts in pairs, the pause at i and the try at i + 1, and leaves out the last text,
    // which reports the success. With nine texts i is 0, 2, 4 and 6, and attempt ends at 5, so the
    // try that succeeded is attempt - 1 = 4.
    for (int i = 0; i < texts.size() - 1; i += 2, ++attempt) {
      const QRegularExpressionMatch wait = waiting.match(texts[i]);
      QVERIFY2(wait.hasMatch(), qPrintable(texts[i]));
      const QString outcome = attempt == 1 ? QString("The connection to the box was lost")
                                           : QStringLiteral("Try %1 failed: box %2 refused or closed the connection")
                                                 .arg(attempt - 1).arg(address);
      QCOMPARE(wait.captured(1), outcome);
      QCOMPARE(wait.captured(2).toInt(), attempt);
      const double pause = wait.captured(3).toDouble();
      // Gives 0.1, 0.2, 0.4, 0.4 for the first four attempts, from the 100 ms and 400 ms that
      // init() set.
      QCOMPARE(pause, attempt == 1 ? 0.1 : std::min(lastPause * 2, 0.4));
      lastPause = pause;
      QCOMPARE(texts[i + 1], QStringLiteral("Reconnecting to box %1 (try %2)...").arg(address).arg(attempt));
    }
    QVERIFY(texts.last().startsWith("Casting to box " + address + " again after try " + QString::number(attempt - 1)));

    // Lost again: the tries start over from the first pause, and the box is back at once.
    shown.clear();
    // Drops just the connection; the box keeps listening, so the first try reaches it.
    QCOMPARE(box_->closeConnection(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Reconnecting, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Streaming, kWaitMs);
    QVERIFY(!shown.isEmpty());
    QVERIFY2(shown.first().at(0).toString().contains("Try 1 to reach box " + address + " in 0.10 s."),
             qPrintable(shown.first().at(0).toString()));
    // The blank after the number keeps "try 10" and the like from matching.
    QVERIFY(stateText().startsWith("Casting to box " + address + " again after try 1 "));

    QTest::mouseClick(widget<QPushButton>("stopButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QString("Stopped."), kWaitMs);
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
  }

  // The ways reconnecting ends: the person stops or closes the window during a pause (no
  // other login follows) or during a try that the box never answers (the window does not
  // wait for it), or the box that is back no longer takes the code.
  void reconnectingEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("state");  // what the state area says at the end
    QTest::newRow("Stop during a pause") << "stop" << "Stopped.";
    QTest::newRow("closing the window") << "close" << "";
    QTest::newRow("Stop during a try the box does not answer") << "silent" << "Stopped.";
    QTest::newRow("the code is refused")
        << "refused"
        << "Not casting: the box refused the access code; check the code shown on the TV and try again (code -9)";
  }
  void reconnectingEnds() {
    QFETCH(QString, how);
    QFETCH(QString, state);
    // Two kinds of rows: for "refused" and "silent" the box is replaced on its old port and the
    // end comes during a try; for "stop" and "close" the end comes during the pause.
    const bool boxComesBack = how == "refused" || how == "silent";
    // Has to be set before openWindow(). The longest pause stays at 400 ms, yet the text checked
    // below says 60 s, so the first pause must be used as given and not cut to the longest.
    if (!boxComesBack) firstPause_ = 60000ms;  // the window stays in its first pause
    startBox();
    openWindow();
    widget<QCheckBox>("reconnectBox")->setChecked(true);
    castAndWait();
    if (boxComesBack) {
      const std::uint16_t port = box_->sessionPort();
      box_.reset();
      QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Reconnecting, kWaitMs);
      boxemu::BoxOptions options;
      options.sessionPort = port;
      options.discovery = false;
      options.pinCode = how == "refused" ? "999999" : kPin;  // a new code on the TV, or the same
      box_ = std::make_unique<boxemu::BoxEmulator>(options);
      if (how == "silent") box_->setLoginAnswer(boxemu::LoginAnswer::silent());
      QCOMPARE(box_->start(), 0);
      if (how == "silent") {
        // Its block ends before the box can be destroyed, which the watchdog's reference to the
        // box requires.
        Watchdog watchdog(*box_, 8s);
        QVERIFY(box_->messages().waitForMessage(wire::kLoginRqst, 5s).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(stateText().startsWith("Reconnecting to box "), kWaitMs);
        QTest::mouseClick(widget<QPushButton>("stopButton"), Qt::LeftButton);
        // Compared without waiting: the click itself must show the text, although the library is
        // still inside its call to the silent box.
        QCOMPARE(stateText(), state);
        QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Idle, kWaitMs);
        // Had the watchdog fired, the window would have become idle only because the connection
        // was closed under it, not because Stop worked.
        QVERIFY(!watchdog.fired());
      }
      QTRY_COMPARE_WITH_TIMEOUT(stateText(), state, kWaitMs);
      QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
      QVERIFY(widget<QPushButton>("connectButton")->isEnabled());
      QVERIFY(widget<QCheckBox>("reconnectBox")->isEnabled());
      // No more tries: the box sees the one refused login.
      QTest::qWait(500);
      // The half second is longer than the longest pause of 400 ms, so another try would have
      // connected by now. The count belongs to the new box; in the silent row its one connection
      // is the try that was given up.
      QCOMPARE(box_->acceptedConnections(), 1);
      return;
    }
    QCOMPARE(box_->closeConnection(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Reconnecting, kWaitMs);
    QVERIFY(stateText().contains("Try 1 to reach box " + boxAddress() + " in 60 s."));
    if (how == "stop") {
      QTest::mouseClick(widget<QPushButton>("stopButton"), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(stateText(), state, kWaitMs);
      QCOMPARE(window_->phase(), MainWindow::Phase::Idle);
      // A new cast is possible at once, and asks for the code again.
      QVERIFY(widget<QPushButton>("connectButton")->isEnabled());
      QVERIFY(widget<QLineEdit>("accessCode")->text().isEmpty());
    } else {
      closeAnswering(QMessageBox::Yes);
      QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), kWaitMs);
    }
    QTest::qWait(300);
    // The one connection is that of the first cast. The box still listens, so a login made on Stop
    // or on closing would raise the count to 2.
    QCOMPARE(box_->acceptedConnections(), 1);
  }

  void aBoxThatNeverAnswersCanBeCancelled_data() {
    QTest::addColumn<bool>("silentLogin");
    QTest::newRow("no answer to the login") << true;
    QTest::newRow("no answer to the call setup") << false;
  }
  void aBoxThatNeverAnswersCanBeCancelled() {
    QFETCH(bool, silentLogin);
    startBox();
    openWindow({}, ChangedConductor::factory({false, 3}));
    // Something other than the first screen, so that a choice lost when the conductor is replaced
    // shows up as index 0 below.
    widget<QComboBox>("screen")->setCurrentIndex(2);
    if (silentLogin) {
      box_->setLoginAnswer(boxemu::LoginAnswer::silent());
    } else {
      box_->setSetupAnswer(boxemu::SetupAnswer::silent());
    }
    const std::size_t shutDowns = trace_->matching("stopServerDetecting now").size();
    // Taken while the window's own worker exists, so the baseline includes it. The numbers below
    // are compared with this one and not with zero.
    const int workers = lumowindow::ConductorWorker::unfinishedWorkers();
    {
      Watchdog watchdog(*box_, 8s);
      startCasting();
      // Once the box has the request, the library is inside its call waiting for the answer, which
      // is the moment this test is about. Cancelling earlier would test something else.
      QVERIFY2(box_->messages().waitForMessage(silentLogin ? wire::kLoginRqst : wire::kSetupCallRqst, 5s),
               qPrintable(stateText()));
      // The window keeps working while the library waits for the box.
      QTest::qWait(300);
      QVERIFY(window_->phase() == MainWindow::Phase::Connecting ||
              window_->phase() == MainWindow::Phase::Starting);
      QVERIFY(widget<QProgressBar>("busyIndicator")->isVisible());
      auto* cancel = widget<QPushButton>("cancelButton");
      QVERIFY(cancel->isVisible() && cancel->isEnabled());
      QTest::mouseClick(cancel, Qt::LeftButton);
      // Shown by the click itself, without waiting. Idle follows when a new conductor is ready.
      QVERIFY(stateText().startsWith("Cancelled: box " + boxAddress()));
      QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Idle, kWaitMs);
      QVERIFY(!watchdog.fired());
      // The new conductor lists the screens again; the person's choice stays.
      QCOMPARE(widget<QComboBox>("screen")->count(), 3);
      QCOMPARE(widget<QComboBox>("screen")->currentIndex(), 2);
    }

    // A new attempt works at once, while the old one still waits.
    box_->setLoginAnswer(std::nullopt);
    box_->setSetupAnswer(boxemu::SetupAnswer::accept());
    castAndWait();
    // The extra worker belongs to the cancelled attempt, which is still held in its call while the
    // window casts with another one.
    QCOMPARE(lumowindow::ConductorWorker::unfinishedWorkers(), workers + 1);
    // Once its box lets go, the given-up attempt stops discovery and goes.
    QVERIFY(box_->waitForConnections(2, 5s));
    // Unchanged so far, since the silent box still holds the first connection open.
    QCOMPARE(trace_->matching("stopServerDetecting now").size(), shutDowns);
    // Destroying the box closes both connections. It releases the cancelled attempt and also ends
    // the running cast, but the window keeps its present worker.
    box_.reset();
    QVERIFY(trace_->waitFor("stopServerDetecting now", 5s));
    // Exactly one more shutdown: the cancelled attempt's conductor goes, and the window's own one
    // stays.
    QTRY_COMPARE_WITH_TIMEOUT(trace_->matching("stopServerDetecting now").size(), shutDowns + 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lumowindow::ConductorWorker::unfinishedWorkers(), workers, kWaitMs);
  }

  void closingWhileCastingAsksThenStopsEverything() {
    startBox();
    openWindow();
    castAndWait();
    closeAnswering(QMessageBox::No);
    QVERIFY(window_->isVisible());
    QCOMPARE(window_->phase(), MainWindow::Phase::Streaming);

    closeAnswering(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), kWaitMs);
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
    QVERIFY(box_->waitForClosedConnections(1, 5s));
    // The stream, then discovery, then the session: nothing of the library outlives the
    // conductor.
    QStringList order;
    // The lines are read in the order in which they were recorded. The comparison with the full
    // list also fails when one of the three steps is missing or happens twice.
    for (const auto& line : trace_->lines()) {
      if (line.text.find("(Conductor::stopMirror)") != std::string::npos) order << "stopMirror";
      if (line.text.find("stopServerDetecting now") != std::string::npos) order << "stopDiscovery";
      if (line.text.find("ClientSessionImp destroyed.") != std::string::npos) order << "sessionGone";
    }
    QCOMPARE(order, QStringList({"stopMirror", "stopDiscovery", "sessionGone"}));
  }

  void anInterruptStopsTheCastWithoutAsking() {
    startBox();
    openWindow();
    castAndWait();
    window_->stopAndClose();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), kWaitMs);
    // The box is asked to hang up as with an ordinary close, but no question may even have been
    // created.
    QVERIFY(window_->findChild<QMessageBox*>("closeQuestion") == nullptr);
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
    QVERIFY(box_->waitForClosedConnections(1, 5s));
  }

  void choicesComeBackButNeverTheCode() {
    startBox();
    openWindow();
    widget<QComboBox>("profile")->setCurrentIndex(2);  // Performance
    QVERIFY(!widget<QCheckBox>("reconnectBox")->isChecked());
    widget<QCheckBox>("reconnectBox")->setChecked(true);
    castAndWait();
    closeAnswering(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), kWaitMs);
    // The window has to be gone before the file is read and before the next one opens, so that its
    // choices are on disk by then.
    window_.reset();

    QSettings settings("Lumo", "LumoClient");
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is searched as raw bytes, so the code would be found under whatever key it
    // was stored. Finding the address first proves that this is the file the window wrote.
    const QByteArray stored = file.readAll();
    QVERIFY(stored.contains(boxAddress().toLatin1()));
    QVERIFY(!stored.contains(kPin));

    openWindow();
    QCOMPARE(widget<QLineEdit>("boxAddress")->text(), boxAddress());
    // The item's data is the profile's number, which is one more than its index: the item at index
    // 2 carries 3.
    QCOMPARE(widget<QComboBox>("profile")->currentData().toInt(), 3);
    QCOMPARE(widget<QComboBox>("screen")->currentIndex(), 0);
    QCOMPARE(widget<QComboBox>("encoder")->currentIndex(), 0);
    QVERIFY(widget<QCheckBox>("reconnectBox")->isChecked());
    QVERIFY(widget<QLineEdit>("accessCode")->text().isEmpty());
  }

  void settingsOutOfRangeFallBack() {
    {
      // The block closes the settings, which writes them out, before the window reads them.
      QSettings settings("Lumo", "LumoClient");
      settings.setValue("last/profile", 9);
      settings.setValue("last/screen", 40);
      settings.setValue("last/encoder", "no such encoder");
      settings.setValue("last/box", QString(500, QLatin1Char('9')));
    }
    startBox();
    openWindow();
    QCOMPARE(widget<QComboBox>("profile")->currentData().toInt(), 1);
    QCOMPARE(widget<QComboBox>("screen")->currentIndex(), 0);
    QCOMPARE(widget<QComboBox>("encoder")->currentIndex(), 0);
    QVERIFY(widget<QLineEdit>("boxAddress")->text().size() <= 21);
  }

  void theEndsOfALoginOrACallReadInChinese_data() {
    QTest::addColumn<QString>("english");
    const std::string box = lumoclient::boxLabel("10.0.0.7", 8088);
    // The rows are made from the library's own sentences and not from copies, so a sentence
    // reworded there without its translation fails here. The text is also the name of the row.
    const auto row = [](const std::string& text) {
      QTest::newRow(text.c_str()) << QString::fromStdString(text);
    };
    for (int code : {-9, 3, -1, -2, -3, -5, -8, -11, -13, -4}) row(lumoclient::loginFailure(code, box, 10ms).text);
    row(lumoclient::loginFailure(-6, box, 10ms).text);
    // The same code with a short and a long duration, so that both wordings are covered if the
    // text depends on it.
    row(lumoclient::loginFailure(-6, box, 3000ms).text);
    for (int code : {5, -6, -1, -3}) row(lumoclient::startFailure(code).text);
    for (int reason : {2, 0, -6, -11, -2}) row(lumoclient::mirrorEnd(reason).text);
    for (int kind : {kCaptureEndRefused, kCaptureEndNoPortal, kCaptureEndStoppedSharing}) {
      row(lumoclient::captureEnd(kind, "", 1).text);
    }
  }
  void theEndsOfALoginOrACallReadInChinese() {
    QFETCH(QString, english);
    const QList<QTranslator*> installed = lumowindow::installTranslations(*qApp, QLocale("zh_CN"));
    QVERIFY(!installed.isEmpty());
    const QString chinese = lumowindow::WindowTexts::userText(english.toStdString());
    // Removed before the checks on the text, since a failing check returns at once and would leave
    // the later tests with Chinese texts. It also lets the last comparison see the English text
    // untranslated.
    for (QTranslator* translator : installed) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
    // Three Latin letters in a row are taken for an English word left over; shorter ones such as
    // "TV" may stay.
    QVERIFY2(!chinese.contains(QRegularExpression("[A-Za-z]{3,}")), qPrintable(chinese));
    // Every number and address of the English text is kept.
    for (const auto& number : QRegularExpression("-?\\d+(?:[.:]\\d+)*").globalMatch(english)) {
      QVERIFY2(chinese.contains(number.captured()), qPrintable(chinese));
    }
    // And without a translation the English text stays as it is.
    QCOMPARE(lumowindow::WindowTexts::userText(english.toStdString()), english);
  }

  void theTrayOffersStopWhileCasting() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs the test's own X server and its tray");
    testing_support::FakeTrayOwner tray;
    QVERIFY(tray.ready());
    // The tray has to exist before the window opens, and Qt may need to process the announcement
    // first, so this waits.
    QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    startBox();
    openWindow();
    QVERIFY(window_->findChild<QSystemTrayIcon*>() == nullptr || !window_->findChild<QSystemTrayIcon*>()->isVisible());
    castAndWait();
    auto* icon = window_->findChild<QSystemTrayIcon*>();
    QVERIFY(icon != nullptr && icon->isVisible());
    QVERIFY(icon->toolTip().contains(boxAddress()));
    QAction* stop = nullptr;
    for (QAction* action : icon->contextMenu()->actions()) {
      if (action->text() == "Stop casting") stop = action;
    }
    QVERIFY(stop != nullptr);
    // The test's tray embeds nothing, so there is no icon to click, and the action is triggered
    // directly.
    stop->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QString("Stopped."), kWaitMs);
    QVERIFY(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s).has_value());
    QVERIFY(!icon->isVisible());
  }

  void theStreamingWindowLooksRight_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Chinese") << "zh_CN";
  }
  void theStreamingWindowLooksRight() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("drawn under the test's own X server only");
    QFETCH(QString, language);
    const QList<QTranslator*> installed = lumowindow::installTranslations(*qApp, QLocale(language));
    firstPause_ = 60000ms;  // the reconnecting window stays in its first pause for its picture
    // With a network of its own the list shows the box as discovery finds it.
    startBox(privateNetwork);
    openWindow(privateNetwork ? QStringList{"127.0.0.1"} : QStringList{});
    widget<QCheckBox>("reconnectBox")->setChecked(true);
    if (privateNetwork) {
      QTRY_COMPARE_WITH_TIMEOUT(widget<QTreeWidget>("boxList")->topLevelItemCount(), 1, kWaitMs);
      widget<QTreeWidget>("boxList")->setCurrentItem(widget<QTreeWidget>("boxList")->topLevelItem(0));
    }
    if (language != "en") {
      QVERIFY(!installed.isEmpty());
      QCOMPARE(widget<QPushButton>("connectButton")->text(), QString::fromUtf8("连接并投屏"));
      // A font that draws the Chinese texts: without one they would show as empty boxes.
      const QRawFont raw = QRawFont::fromFont(widget<QPushButton>("connectButton")->font(),
                                              QFontDatabase::SimplifiedChinese);
      // The character checked is one of those in the button's text above. Without this check a
      // missing font would spoil the pictures while the test still passed.
      QVERIFY2(raw.isValid() && raw.supportsCharacter(QChar(0x6295)), "no Chinese font (fonts-wqy-microhei)");
    }
    castAndWait();
    QCOMPARE(box_->sendModifyCallRqst(1920, 1080), 0);
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>("fullscreenButton")->isChecked(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!widget<QLabel>("statisticsText")->text().isEmpty(), kWaitMs);
    QTest::qWait(200);
    const QString folder = QStringLiteral(LUMO_ARTEFACT_DIR);
    QVERIFY(QDir().mkpath(folder));
    // Draws the window's own widgets into an image, so other windows on the screen do not matter.
    // State and language are in the name, so the four pictures do not overwrite each other.
    const auto takeShot = [this, &folder, &language](const char* state) {
      const QImage shot = window_->grab().toImage();
      QVERIFY(!shot.isNull());
      const QString path = folder + "/window-" + state + "-" + language + ".png";
      QVERIFY(shot.save(path));
      qInfo("screenshot: %s", qPrintable(path));
    };
    takeShot("streaming");
    // The connection drops: the window waits to try again, and says so.
    QCOMPARE(box_->closeConnection(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window_->phase(), MainWindow::Phase::Reconnecting, kWaitMs);
    QVERIFY(widget<QLabel>("noticeText")->text().isEmpty());  // the box's full screen is over
    if (language != "en") {
      QVERIFY2(!stateText().contains(QRegularExpression("[A-Za-z]{3,}")), qPrintable(stateText()));
    }
    QTest::qWait(200);
    takeShot("reconnecting");
    // Closing asks the question while reconnecting too, not just while pictures are being sent.
    closeAnswering(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), kWaitMs);
    // The translators belong to the test and are installed in the whole application, so they are
    // taken out again before the next row or test.
    for (QTranslator* translator : installed) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
};

// The order matters: the namespace comes first, then the configuration folder and the display are
// put in the environment, and only then is the application made, which reads them. The X server is
// declared before the application, so it is still running when the application closes its
// connection.
int main(int argc, char** argv) {
  // Before any thread: a namespace of our own makes the probe to 127.0.0.1:8089 private.
  privateNetwork = testing_support::enterPrivateNetwork({});
  QTemporaryDir configuration;
  qputenv("XDG_CONFIG_HOME", configuration.path().toLocal8Bit());
  // The test's own X server, for the xcb runs and for a media library that captures.
  testing_support::XvfbServer xserver;
  if (!xserver.display().empty()) {
    qputenv("DISPLAY", QByteArray::fromStdString(xserver.display()));
  } else {
    // Without a server of its own the run must not fall back to the display of the person running
    // it.
    qunsetenv("DISPLAY");
    // The arguments are searched by hand because creating an xcb application without a display
    // would end the process. The bound i + 1 < argc keeps the value after "-platform" in range.
    // Other platforms go on without an X server.
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string(argv[i]) == "-platform" && std::string(argv[i + 1]) == "xcb") {
        std::fputs("skipped: the test's own Xvfb did not start\n", stderr);
        return 77;
      }
    }
  }
  // Takes the arguments it knows, such as "-platform xcb", out of argc and argv, so that qExec
  // below sees just those meant for the tests.
  QApplication application(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
