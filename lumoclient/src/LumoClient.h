#pragma once
// LumoClient, the command-line host of the control library: the whole program but its
// binding, so that tests run it against a fake conductor.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "AccessCode.h"
#include "MirrorCommand.h"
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
  // Choose the client's folder (ClientFolder.h) and make it the working directory before the
  // library is created. Off in tests, which stay in their own folder.
  bool useClientFolder = false;
  // Without useClientFolder: the folder whose LumoClient.ini the run checks (tests); empty:
  // the working directory.
  std::string fixedFolder;
  // The stream's figures for the status line; null: none shown.
  StatisticsReader readStatistics;
  // Standard output is a terminal: the status line is rewritten in place.
  bool statusInPlace = false;
  // --version: one line per loaded program or library ("libConductor.so 1.0.0 (path)").
  std::function<std::vector<std::string>()> loadedVersions;
};

// Runs the command in `arguments` (without the program's name) and returns the exit code
// (ExitCodes.h).
int runClient(const std::vector<std::string>& arguments, const ClientHost& host);

}  // namespace lumoclient
