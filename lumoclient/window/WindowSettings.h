#pragma once
// What the window remembers between starts, in the user's configuration folder
// (QSettings: $XDG_CONFIG_HOME/Lumo/LumoClient.conf on Linux). Never the access code.
#include <QString>

namespace lumowindow {

struct RememberedChoices {
  QString box;      // "ip" or "ip:port", as typed or chosen
  int mode = 1;     // 1 to 3
  int screen = 0;   // index
  QString encoder;  // the media item's name; empty for the media library's choice
  bool reconnect = false;  // a lost connection is tried again
};

class WindowSettings {
 public:
  // GUI thread, after the application object exists (it names the file).
  static RememberedChoices load();
  static void save(const RememberedChoices& choices);
};

}  // namespace lumowindow
