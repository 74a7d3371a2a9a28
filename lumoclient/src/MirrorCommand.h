#pragma once
// LumoClient mirror: logs in to one box, streams to it and follows the call until it ends.
#include <string>

#include "CommandLine.h"
#include "Output.h"
#include "OwnedConductor.h"
#include "RunEvents.h"

namespace lumoclient {

// Main thread. Applies the stream mode, logs in with accessCode, starts mirroring (and asks
// for full screen), then prints the state as it changes until a stop is requested through
// `events`, options.seconds of streaming pass, or the box or the connection ends the call.
// Stops the stream and discovery and deletes the conductor before it returns the exit code.
int runMirror(const MirrorOptions& options, const std::string& accessCode,
              const ConductorFactory& factory, RunEvents& events, Output& output);

}  // namespace lumoclient
