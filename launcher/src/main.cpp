// LumoOne: the whole client in one program. It takes no command line.
#include <iostream>

#include "Launcher.h"

int main() { return launcher::Launcher(launcher::kCarriedTable, std::cerr).run(); }
