/*
 * Builds the window's sentences through tr() and arg(). userText() starts from a finished English
 * sentence instead: it swaps the numbers for markers, looks the resulting shape up in the
 * "UserTexts" context and puts the numbers back. It tries the whole text first, then the two sides
 * of its first colon. Text that finds no translation comes back in English, so a missing entry
 * does not lose a message.
 */
#include "WindowTexts.h"

#include <QRegularExpression>
#include <QStringList>

#include "platform/FileAccess.h"

namespace lumowindow {

namespace {

// The shapes of the command line's texts, with their numbers and addresses as %1, %2...
// Listed here so that the translation tools see them; the texts themselves come from
// UserTexts, and a shape that no longer matches simply stays English.
[[maybe_unused]] const char* const kUserTextShapes[] = {
    QT_TRANSLATE_NOOP("UserTexts", "box %1 did not answer within %2 seconds"),
    QT_TRANSLATE_NOOP("UserTexts", "box %1 refused or closed the connection"),
    QT_TRANSLATE_NOOP("UserTexts", "the box refused the access code; check the code shown on the TV and try again (code %1)"),
    QT_TRANSLATE_NOOP("UserTexts", "logged in to box %1, but no call could be prepared (%2)"),
    QT_TRANSLATE_NOOP("UserTexts", "the login to box %1 failed"),
    QT_TRANSLATE_NOOP("UserTexts", "the box refused the call (code %1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the connection to the box was lost"),
    QT_TRANSLATE_NOOP("UserTexts", "the call could not be started"),
    QT_TRANSLATE_NOOP("UserTexts", "the box ended the call (reason %1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the call ended"),
    QT_TRANSLATE_NOOP("UserTexts", "success (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "no session or call with the box (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "no connection to the box (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the library's io thread is not running (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "an operation the call does not support (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the connection failed or closed (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the box sent a record shorter than it must be (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the box refused the login (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the box sent a message that does not decode (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the box sent a message for a call it does not have (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the box's refusal code (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "an unknown failure (%1)"),
    QT_TRANSLATE_NOOP("UserTexts", "the screen cast was refused or cancelled"),
    QT_TRANSLATE_NOOP("UserTexts", "this desktop offers no screen cast (no screen-cast portal)"),
    QT_TRANSLATE_NOOP("UserTexts", "screen sharing was stopped"),
};

// Translates one clause: its numbers (and dotted addresses with ports) become %1, %2...
// for the lookup and are put back afterwards. Empty when no translation has this shape.
QString translatedClause(const QString& clause) {
  static const QRegularExpression number(QStringLiteral("-?\\d+(?:[.:]\\d+)*"));
  QString shape;
  QStringList values;
  qsizetype from = 0;
  for (auto match = number.globalMatch(clause); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    shape += clause.mid(from, found.capturedStart() - from);
    values << found.captured();
    shape += QLatin1Char('%') + QString::number(values.size());
    from = found.capturedEnd();
  }
  shape += clause.mid(from);
  const QByteArray key = shape.toUtf8();
  const QString translated = QCoreApplication::translate("UserTexts", key.constData());
  // translate() returns its source text when it finds nothing. A translation equal to the English
  // counts as missing too, which changes nothing, as the caller then falls back to the same words.
  if (translated == shape) return QString();
  QString text = translated;
  // arg() fills the lowest-numbered marker still left, so the values go in by order even where a
  // translation puts %2 before %1. A value holds only digits, dots, colons and a minus, so it
  // cannot bring in a marker of its own.
  for (const QString& value : values) text = text.arg(value);
  return text;
}

QString socketError(int error) {
  return QString::fromStdString(platform::errorText(error));
}

}  // namespace

QString WindowTexts::userText(const std::string& english) {
  const QString text = QString::fromStdString(english);
  if (const QString whole = translatedClause(text); !whole.isEmpty()) return whole;
  // "the call ended: the connection failed or closed (-6)": each side of the colon alone. A
  // tail with no translation (the desktop's own words) is kept as it came.
  const qsizetype colon = text.indexOf(QStringLiteral(": "));
  if (colon > 0) {
    const QString head = translatedClause(text.left(colon));
    const QString tail = translatedClause(text.mid(colon + 2));
    // The head decides: without its translation the whole text stays English, even if the tail has
    // one. Both go in by one arg() call, which does not look for markers inside the inserted
    // texts; the tail may be foreign words containing a percent sign.
    if (!head.isEmpty()) return tr("%1: %2").arg(head, tail.isEmpty() ? text.mid(colon + 2) : tail);
  }
  return text;
}

QString WindowTexts::noControlLibrary() { return tr("The control library could not be created."); }

QString WindowTexts::controlLibraryFailed(const char* what) {
  // Read in the system's 8-bit encoding, unlike the std::string texts above, which fromStdString()
  // takes as UTF-8.
  return tr("The control library failed: %1").arg(QString::fromLocal8Bit(what));
}

QString WindowTexts::discoveryFailed(int error) {
  return tr("Cannot send the discovery probe: %1 (error %2)").arg(socketError(error)).arg(error);
}

QString WindowTexts::probeFailed(const QString& address, int error) {
  return tr("Cannot send the probe to %1: %2 (error %3)").arg(address, socketError(error)).arg(error);
}

QString WindowTexts::alreadyStreaming() { return tr("Already casting; stop first."); }

QString WindowTexts::modeRefused(int mode, int result) {
  // A mode outside 1 to 3 still gets a readable name from profileName(), such as "Profile 7".
  return tr("The control library does not take the profile %1 (%2).").arg(profileName(mode)).arg(result);
}

QString WindowTexts::profilesUnreadable(const char* what) {
  return tr("Cannot read the stream profiles from LumoClient.ini: %1").arg(QString::fromLocal8Bit(what));
}

QString WindowTexts::screenRefused(int screen, int result) {
  // The index counts from 0, the person from 1: index 0 is shown as "Screen 1".
  return tr("Screen %1 cannot be cast (%2).").arg(screen + 1).arg(result);
}

QString WindowTexts::encoderRefused(int result) {
  return tr("The chosen encoder cannot be used (%1).").arg(result);
}

QString WindowTexts::fullscreenRefused(bool fullscreen, int result) {
  // Two full sentences rather than one with a word swapped, so that each can be translated as a
  // whole.
  return (fullscreen ? tr("The box could not be asked for full screen (%1).")
                     : tr("The box could not be asked to leave full screen (%1)."))
      .arg(result);
}

QString WindowTexts::tryFailed(int attempt, const QString& outcome) {
  // The number becomes a string so that both values fit one arg() call; with chained calls, a
  // marker-like piece of the first inserted text could be filled by the second.
  return tr("Try %1 failed: %2").arg(QString::number(attempt), outcome);
}

QString WindowTexts::profileName(int mode) {
  switch (mode) {
    case 1: return tr("Screen sharing");
    case 2: return tr("Real-time video");
    case 3: return tr("Performance");
    default: return tr("Profile %1").arg(mode);
  }
}

}  // namespace lumowindow
