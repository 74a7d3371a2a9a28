// LumoOne: the whole client in one program. It takes no command line.
#include <iostream>

#include "Launcher.h"

#ifdef _WIN32
#include <windows.h>

// A GUI-subsystem program: no console, and nothing is shown (what it reports goes nowhere).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return launcher::Launcher(launcher::kCarriedTable, std::cerr).run();
}
#else
int main() { return launcher::Launcher(launcher::kCarriedTable, std::cerr).run(); }
#endif
