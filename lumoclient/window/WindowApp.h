#pragma once
// LumoClient without a command: the window.
#include <QList>
#include <QLocale>

#include "OwnedConductor.h"

class QCoreApplication;
class QTranslator;

namespace lumowindow {

// The program's own translation, "lumoclient_<language>.qm", looked up beside the program
// (the launcher's folder, the build's bin/) and then in the installed
// share/LumoClient/translations/, and Qt's own texts (dialog buttons) for `locale`. English
// needs none. Returns the translators installed, which `application` owns.
QList<QTranslator*> installTranslations(QCoreApplication& application, const QLocale& locale);

// The exit code when there is no display to open the window on.
constexpr int kNoDisplayExitCode = 1;
// A second interrupt or termination: ended at once, without stopping cleanly.
constexpr int kForcedExitCode = 130;

// Runs the window until it is closed; returns the exit code.
int runWindow(int& argc, char** argv, const lumoclient::ConductorFactory& factory);

}  // namespace lumowindow
