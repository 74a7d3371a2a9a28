#pragma once
// The words the window shows that do not belong to one widget: failures of the conductor's
// operations, and the command line's texts for the ends of a login or a call, translated.
#include <QCoreApplication>
#include <QString>
#include <string>

namespace lumowindow {

class WindowTexts {
  Q_DECLARE_TR_FUNCTIONS(WindowTexts)

 public:
  // A text of the command line's (lumoclient's UserTexts) in the window's language. Its
  // numbers and addresses are kept as they are; a text with no translation stays English.
  static QString userText(const std::string& english);

  static QString noControlLibrary();
  static QString controlLibraryFailed(const char* what);
  static QString discoveryFailed(int error);
  static QString probeFailed(const QString& address, int error);
  static QString alreadyStreaming();
  static QString modeRefused(int mode, int result);
  static QString profilesUnreadable(const char* what);
  static QString screenRefused(int screen, int result);
  static QString encoderRefused(int result);
  static QString fullscreenRefused(bool fullscreen, int result);
  // "Try 2 failed: box 10.0.0.7:8088 refused or closed the connection"
  static QString tryFailed(int attempt, const QString& outcome);
  // "Screen sharing" for mode 1, ...
  static QString profileName(int mode);
};

}  // namespace lumowindow
