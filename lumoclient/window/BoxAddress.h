#pragma once
// The address a person types for a box: dotted IPv4, optionally ":port".
#include <QString>

namespace lumowindow {

// The box's session service when the address names no port.
constexpr quint16 kDefaultBoxPort = 8088;

struct BoxAddress {
  bool ok = false;
  QString ip;                     // four decimal groups, each 0 to 255
  quint16 port = kDefaultBoxPort;

  // Leading and trailing blanks are ignored; anything else that is not "a.b.c.d" or
  // "a.b.c.d:port" (port 1 to 65535) is not ok.
  static BoxAddress parse(const QString& text);
};

}  // namespace lumowindow
