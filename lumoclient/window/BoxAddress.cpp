/*
 * Matches the trimmed text as a whole, then checks the ranges that the pattern leaves open, such
 * as 999 in a group. The ok flag is set last, so every early return gives a refused address.
 */
#include "BoxAddress.h"

#include <QRegularExpression>
#include <QStringList>

namespace lumowindow {

BoxAddress BoxAddress::parse(const QString& text) {
  static const QRegularExpression shape(
      QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})(?::(\\d{1,5}))?$"));
  const QRegularExpressionMatch match = shape.match(text.trimmed());
  BoxAddress address;
  if (!match.hasMatch()) return address;
  QStringList groups;
  for (int i = 1; i <= 4; ++i) {
    const int value = match.captured(i).toInt();
    if (value > 255) return address;
    groups << QString::number(value);  // "010" would read as octal elsewhere
  }
  // Without a port group, port keeps the default from its declaration.
  if (match.hasCaptured(5)) {
    const int port = match.captured(5).toInt();
    if (port < 1 || port > 65535) return address;
    address.port = static_cast<quint16>(port);
  }
  address.ip = groups.join(QLatin1Char('.'));
  address.ok = true;
  return address;
}

}  // namespace lumowindow
