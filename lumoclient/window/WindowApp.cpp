#include "WindowApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ClientFolder.h"
#include "ExitCodes.h"
#include "MainWindow.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/StopSignals.h"

namespace lumowindow {

namespace {

// How long a closed window waits for attempts it gave up on to end.
constexpr int kAbandonedAttemptWaitMs = 2000;

}  // namespace

QList<QTranslator*> installTranslations(QCoreApplication& application, const QLocale& locale) {
  QList<QTranslator*> installed;
  if (locale.language() == QLocale::English || locale.language() == QLocale::C) return installed;
  auto* qtTexts = new QTranslator(&application);
  const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (qtTexts->load(locale, "qtbase", "_", QCoreApplication::applicationDirPath()) ||
      qtTexts->load(locale, "qtbase", "_", qtFolder)) {
    QCoreApplication::installTranslator(qtTexts);
    installed << qtTexts;
  } else {
    delete qtTexts;
  }
  auto* ownTexts = new QTranslator(&application);
  const QString here = QCoreApplication::applicationDirPath();
  const QString shipped =
      QString::fromStdString(lumoclient::shippedFolderFor(here.toStdString())) + "/translations";
  if (ownTexts->load(locale, "lumoclient", "_", here) || ownTexts->load(locale, "lumoclient", "_", shipped)) {
    QCoreApplication::installTranslator(ownTexts);
    installed << ownTexts;
  } else {
    delete ownTexts;
  }
  return installed;
}

int runWindow(int& argc, char** argv, const lumoclient::ConductorFactory& factory) {
  // Without a display Qt would abort the process; say what is missing instead.
  const auto isSet = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fputs("LumoClient: no display to open the window on (DISPLAY is not set); "
               "give a command to work on the command line (LumoClient --help)\n",
               stderr);
    return kNoDisplayExitCode;
  }
  // A box that closes its end is reported, not fatal.
  platform::ignoreBrokenPipes();
  // Interrupt and termination close the window as its own stop does, without asking; a
  // second one ends the process at once. Caught before Qt starts its threads. One that comes
  // while the window is still being made closes it as soon as it runs.
  std::mutex windowLock;
  MainWindow* openWindow = nullptr;
  auto signalsSeen = std::make_shared<std::atomic<int>>(0);
  platform::StopSignals stopSignals([&windowLock, &openWindow, signalsSeen](int) {
    std::lock_guard<std::mutex> guard(windowLock);
    if (signalsSeen->fetch_add(1) == 0) {
      if (openWindow != nullptr) QMetaObject::invokeMethod(openWindow, &MainWindow::stopAndClose, Qt::QueuedConnection);
      return;
    }
    std::fputs("LumoClient: ended at once, without stopping cleanly\n", stderr);
    std::fflush(stderr);
    std::_Exit(kForcedExitCode);
  });

  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Lumo");
  QCoreApplication::setApplicationName("LumoClient");
  installTranslations(application, QLocale());
  // The library reads LumoClient.ini and log.properties by their bare names: the client's
  // folder becomes the working directory before the conductor exists.
  const lumoclient::ClientFolder folder =
      lumoclient::prepareClientFolder(lumoclient::folderPlacesOfThisProcess(std::string()));
  for (const std::string& note : folder.notes) std::fprintf(stderr, "LumoClient: %s\n", note.c_str());
  QString folderProblem;
  if (!folder.ok) {
    folderProblem = QString::fromStdString(folder.error);
  } else if (const int error = platform::changeWorkingFolder(folder.path)) {
    folderProblem = QCoreApplication::translate("WindowApp", "Cannot change into the folder %1: %2")
                        .arg(QString::fromStdString(folder.path), QString::fromStdString(platform::errorText(error)));
  }
  if (!folderProblem.isEmpty()) {
    std::fprintf(stderr, "LumoClient: %s\n", folderProblem.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QCoreApplication::translate("WindowApp", "Lumo"), folderProblem);
    return lumoclient::kExitConfiguration;
  }
  WorkerOptions options;
  options.createConductor = factory;
  MainWindow window(options);
  {
    std::lock_guard<std::mutex> guard(windowLock);
    openWindow = &window;
    if (signalsSeen->load() > 0) QMetaObject::invokeMethod(&window, &MainWindow::stopAndClose, Qt::QueuedConnection);
  }
  window.show();
  const int exitCode = application.exec();
  {
    std::lock_guard<std::mutex> guard(windowLock);
    openWindow = nullptr;
  }
  // A given-up attempt whose box never answered still waits inside the control library; the
  // process must not tear the library down under it. The settings are written already.
  QDeadlineTimer patience(kAbandonedAttemptWaitMs);
  while (ConductorWorker::unfinishedWorkers() > 0 && !patience.hasExpired()) QThread::msleep(20);
  if (ConductorWorker::unfinishedWorkers() > 0) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace lumowindow
