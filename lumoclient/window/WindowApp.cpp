#include "WindowApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "MainWindow.h"

namespace lumowindow {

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
  if (ownTexts->load(locale, "lumoclient", "_", here) ||
      ownTexts->load(locale, "lumoclient", "_", here + "/translations")) {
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
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Lumo");
  QCoreApplication::setApplicationName("LumoClient");
  installTranslations(application, QLocale());
  WorkerOptions options;
  options.createConductor = factory;
  MainWindow window(options);
  window.show();
  return application.exec();
}

}  // namespace lumowindow
