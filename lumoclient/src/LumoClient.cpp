#include "LumoClient.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ClientFolder.h"
#include "CommandLine.h"
#include "DiscoverCommand.h"
#include "ExitCodes.h"
#include "MirrorCommand.h"
#include "Output.h"
#include "RunEvents.h"
#include "UserTexts.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/StopSignals.h"

namespace lumoclient {

namespace {

constexpr char kLumoVersion[] = LUMO_VERSION;

// The first signal asks for a clean stop, except during a connect attempt: the main thread
// is held there for up to the library's connect limit, nothing streams yet and nothing needs
// stopping, so it ends at once. A second signal ends the process from the watcher thread: a
// person pressing Ctrl-C again does not want to wait for a box that hangs.
std::unique_ptr<platform::StopSignals> catchStopSignals(RunEvents& events) {
  auto signalsSeen = std::make_shared<std::atomic<int>>(0);
  return std::make_unique<platform::StopSignals>([&events, signalsSeen](int) {
    if (signalsSeen->fetch_add(1) == 0) {
      if (events.connecting()) {
        std::fputs("\nLumoClient: stopped while connecting to the box\n", stderr);
        std::fflush(stderr);
        std::_Exit(kExitForced);
      }
      events.requestStop();
      return;
    }
    std::fputs("LumoClient: ended at once, without stopping cleanly\n", stderr);
    std::fflush(stderr);
    std::_Exit(kExitForced);
  });
}

}  // namespace

int runClient(const std::vector<std::string>& arguments, const ClientHost& host) {
  Output output(*host.out, *host.err);
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  if (!parsed.ok) {
    output.error(parsed.error);
    return kExitUsage;
  }
  const CommandLine& line = parsed.line;
  if (line.command == Command::Help) {
    *host.out << helpText() << std::flush;
    return kExitStopped;
  }
  if (line.command == Command::Version) {
    *host.out << "LumoClient " << kLumoVersion << '\n';
    if (host.loadedVersions) {
      for (const std::string& loaded : host.loadedVersions()) *host.out << "  " << loaded << '\n';
    }
    *host.out << std::flush;
    return kExitStopped;
  }

  // The prompt comes before the signals are caught: Ctrl-C at the prompt simply ends the
  // program, with the terminal's echo restored.
  AccessCode accessCode;
  if (line.command == Command::Mirror) {
    accessCode = obtainAccessCode(line.mirror.pinFile,
                                  boxLabel(line.mirror.boxIp, line.mirror.boxPort),
                                  host.accessCodes);
    for (const std::string& warning : accessCode.warnings) output.warning(warning);
    if (!accessCode.ok) {
      output.error(accessCode.error);
      return kExitUsage;
    }
  }

  // After the access code, whose file is named relative to where the person is: the files
  // the library reads by their bare names are found in the client's folder.
  MirrorSurroundings surroundings;
  if (host.useClientFolder) {
    const ClientFolder folder = prepareClientFolder(folderPlacesOfThisProcess(line.folder));
    for (const std::string& note : folder.notes) output.note(note);
    if (!folder.ok) {
      output.error(folder.error);
      return kExitConfiguration;
    }
    if (const int error = platform::changeWorkingFolder(folder.path)) {
      output.error("cannot change into the folder " + folder.path + ": " +
                   platform::errorText(error));
      return kExitConfiguration;
    }
    surroundings.folder = folder.path;
  } else {
    surroundings.folder = host.fixedFolder;
  }
  surroundings.readStatistics = host.readStatistics;
  output.setStatusInPlace(host.statusInPlace);

  RunEvents events;
  std::unique_ptr<platform::StopSignals> stopSignals;
  if (host.catchStopSignals) stopSignals = catchStopSignals(events);
  if (line.command == Command::Discover) {
    return runDiscover(line.discover, host.createConductor, events, output);
  }
  return runMirror(line.mirror, accessCode.code, host.createConductor, events, output,
                   surroundings);
}

}  // namespace lumoclient
