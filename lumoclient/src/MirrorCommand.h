#pragma once
// LumoClient mirror: logs in to one box, streams to it and follows the call until it ends.
#include <chrono>
#include <functional>
#include <string>

#include "CommandLine.h"
#include "MediaPortIntf.h"
#include "Output.h"
#include "OwnedConductor.h"
#include "ReconnectPause.h"
#include "RunEvents.h"

namespace lumoclient {

// Reads the media port's figures (getMediaStatistics in the program); false when it cannot.
using StatisticsReader = std::function<bool(MediaPortIntf* port, MediaStatistics& statistics)>;

// What the mirror run takes from around it, beyond its options.
struct MirrorSurroundings {
  // The client's folder, where LumoClient.ini is read; named in messages. Empty: the
  // working directory, unnamed.
  std::string folder;
  // Null: no status line.
  StatisticsReader readStatistics;
  // How often the status is shown: in place on a terminal, as plain lines otherwise.
  std::chrono::milliseconds statusEveryInPlace{1000};
  std::chrono::milliseconds statusEveryPlain{5000};
  // --reconnect: the pause before the first try, doubled after each failed one up to the
  // longest (see ReconnectPause).
  std::chrono::milliseconds firstReconnectPause{ReconnectPause::kFirst};
  std::chrono::milliseconds longestReconnectPause{ReconnectPause::kLongest};
};

// Main thread. Checks the stream profile, applies the stream mode, logs in with accessCode,
// starts mirroring (and asks for full screen), then prints the state as it changes until a
// stop is requested through `events`, options.seconds of streaming pass, or the box or the
// connection ends the call; with options.reconnect a lost connection is tried again instead.
// Stops the stream and discovery and deletes the conductor before it returns the exit code.
int runMirror(const MirrorOptions& options, const std::string& accessCode,
              const ConductorFactory& factory, RunEvents& events, Output& output,
              const MirrorSurroundings& surroundings = MirrorSurroundings());

// One status line from the media port's figures:
// "streaming: 59.9 fps, 10.2 Mbit/s, latency 8 ms, 3 dropped"
std::string statusLine(const MediaStatistics& statistics);

}  // namespace lumoclient
