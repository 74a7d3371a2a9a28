#pragma once
// LumoClient, the command-line host of the control library: the whole program but its
// binding, so that tests run it against a fake conductor.
#include <ostream>
#include <string>
#include <vector>

#include "AccessCode.h"
#include "OwnedConductor.h"

namespace lumoclient {

// What the program takes from the world around it.
struct ClientHost {
  ConductorFactory createConductor;
  AccessCodeSources accessCodes;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Interrupt and termination signals stop the run cleanly, a second one ends the process at
  // once. Only for a program's main thread, before any other thread exists.
  bool catchStopSignals = false;
};

// Runs the command in `arguments` (without the program's name) and returns the exit code
// (ExitCodes.h).
int runClient(const std::vector<std::string>& arguments, const ClientHost& host);

}  // namespace lumoclient
