// LumoClient: binds the host program to the control library and the process's surroundings.
// Without arguments it opens the window (where the build has one; otherwise it says how it is
// used); with a command it runs on the command line.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "AccessCode.h"
#include "ConductorIntf.h"
#include "LumoClient.h"
#include "MediaPortIntf.h"
#ifndef LUMO_WITHOUT_WINDOW
#include "WindowApp.h"
#endif
#include "platform/Environment.h"
#include "platform/StopSignals.h"
#include "platform/Terminal.h"
#include "platform/VersionNotes.h"

int main(int argc, char** argv) {
#ifndef LUMO_WITHOUT_WINDOW
  if (argc <= 1) {
    return lumowindow::runWindow(argc, argv, [](ConductorNotify* notify) { return createConductor(notify); });
  }
#endif
  // A box that closes its end, or a closed output pipe, is reported, not fatal.
  platform::ignoreBrokenPipes();
  lumoclient::ClientHost host;
  host.createConductor = [](ConductorNotify* notify) { return createConductor(notify); };
  // The access code leaves the environment at once: no process listing, core file or
  // program started later sees it there.
  static const std::optional<std::string> codeFromEnvironment =
      platform::takeEnvironmentSecret(lumoclient::kAccessCodeVariable);
  host.accessCodes.environment = [](const char* name) -> const char* {
    if (std::strcmp(name, lumoclient::kAccessCodeVariable) == 0)
      return codeFromEnvironment ? codeFromEnvironment->c_str() : nullptr;
    return std::getenv(name);
  };
  host.accessCodes.askSecret = [](const std::string& prompt, std::string& answer) {
    return platform::readSecretLine(prompt, answer);
  };
  host.out = &std::cout;
  host.err = &std::cerr;
  host.catchStopSignals = true;
  host.useClientFolder = true;
  host.readStatistics = [](MediaPortIntf* port, MediaStatistics& statistics) {
    return port != nullptr && getMediaStatistics(port, &statistics) == 0;
  };
  host.statusInPlace = platform::standardOutputIsTerminal();
  host.loadedVersions = [] {
    std::vector<std::string> lines;
    for (const platform::VersionNote& note : platform::loadedVersionNotes()) {
      // The program's own line comes first, from the program itself.
      if (note.text.rfind("LumoClient ", 0) == 0 || note.text.rfind("LumoClient.exe ", 0) == 0) continue;
      lines.push_back(note.text + " (" + note.path + ")");
    }
    return lines;
  };
  return lumoclient::runClient(std::vector<std::string>(argv + 1, argv + argc), host);
}
