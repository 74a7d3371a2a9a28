/*
 * Keeps the window's choices under "last/" keys and brings what it reads back into range, since
 * the file can be edited by hand; saving checks nothing.
 */
#include "WindowSettings.h"

#include <QSettings>

namespace lumowindow {

namespace {

constexpr char kOrganisation[] = "Lumo";
constexpr char kApplication[] = "LumoClient";

}  // namespace

RememberedChoices WindowSettings::load() {
  QSettings settings(kOrganisation, kApplication);
  RememberedChoices choices;
  choices.box = settings.value("last/box").toString().left(64);
  const int mode = settings.value("last/profile", 1).toInt();
  // A stored 0, 4 or a word, which toInt() reads as 0, all become 1.
  choices.mode = mode >= 1 && mode <= 3 ? mode : 1;
  const int screen = settings.value("last/screen", 0).toInt();
  // Only negative values are caught: the number of screens is not known here.
  choices.screen = screen >= 0 ? screen : 0;
  choices.encoder = settings.value("last/encoder").toString().left(64);
  choices.reconnect = settings.value("last/reconnect", false).toBool();
  return choices;
}

void WindowSettings::save(const RememberedChoices& choices) {
  QSettings settings(kOrganisation, kApplication);
  settings.setValue("last/box", choices.box);
  settings.setValue("last/profile", choices.mode);
  settings.setValue("last/screen", choices.screen);
  settings.setValue("last/encoder", choices.encoder);
  settings.setValue("last/reconnect", choices.reconnect);
  settings.sync();
}

}  // namespace lumowindow
