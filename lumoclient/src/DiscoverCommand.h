#pragma once
// LumoClient discover: lists the boxes that answer, each once.
#include "CommandLine.h"
#include "Output.h"
#include "OwnedConductor.h"
#include "RunEvents.h"

namespace lumoclient {

// Main thread. Broadcasts a probe (or probes options.probeAddress only), prints each box that
// answers within options.seconds or until a stop is requested through `events`, stops
// discovery and deletes the conductor. Returns the exit code: kExitNoBoxAnswered when no box
// answered.
int runDiscover(const DiscoverOptions& options, const ConductorFactory& factory,
                RunEvents& events, Output& output);

}  // namespace lumoclient
