/*
 * Sends one discovery probe, then turns the box events from RunEvents into printed lines until the
 * time is up or a stop is requested. ClientNotify is given the same RunEvents, so the library's
 * reports reach the loop as events and this thread does the printing. The number of boxes printed,
 * not how the wait ended, decides between kExitStopped and kExitNoBoxAnswered.
 */
#include "DiscoverCommand.h"

#include <cstring>
#include <exception>

#include "ClientNotify.h"
#include "ExitCodes.h"
#include "UserTexts.h"
#include "platform/FileAccess.h"

namespace lumoclient {

namespace {

std::string socketFailure(int error) {
  return platform::errorText(error) + " (error " + std::to_string(error) + ")";
}

}  // namespace

int runDiscover(const DiscoverOptions& options, const ConductorFactory& factory,
                RunEvents& events, Output& output) {
  // The notify outlives the conductor that calls it.
  ClientNotify notify(events);
  try {
    // False: nothing is streamed here, so the destructor skips stopMirror and only stops
    // detecting, on the early returns too.
    OwnedConductor conductor(factory, notify, false);
    if (!conductor) {
      output.error("cannot create the control library");
      return kExitFailed;
    }

    const bool probing = !options.probeAddress.empty();
    if (probing) {
      ServerInfo target{};
      // One byte less than the field: strncpy adds no terminator when it cuts, and the zeroed
      // struct supplies it.
      std::strncpy(target.ip, options.probeAddress.c_str(), sizeof target.ip - 1);
      if (const int error = conductor->probeServer(&target)) {
        output.error("cannot send the probe to " + options.probeAddress + ": " +
                     socketFailure(error));
        return kExitFailed;
      }
    } else if (const int error = conductor->startServerDetecting()) {
      output.error("cannot send the discovery probe: " + socketFailure(error));
      return kExitFailed;
    }

    // Counted from after the probe is sent, so a slow send does not shorten the listening.
    const auto deadline = RunEvents::Clock::now() + std::chrono::seconds(options.seconds);
    int boxes = 0;
    bool stopped = false;
    RunEvent event;
    while (!stopped && events.next(event, deadline)) {
      if (event.kind == RunEvent::Kind::StopRequested) {
        stopped = true;
      } else if (event.kind == RunEvent::Kind::BoxDetected) {
        output.state(boxLine(event.box));
        ++boxes;
      }
    }

    if (notify.boxesLeftOut()) {
      output.warning("more than " + std::to_string(kMostBoxes) + " boxes answered; only the first " +
                     std::to_string(kMostBoxes) + " are listed");
    }
    // Tested before stopped: two boxes and then a stop request still give "2 boxes answered" and
    // kExitStopped.
    if (boxes > 0) {
      output.state(std::to_string(boxes) + (boxes == 1 ? " box answered" : " boxes answered"));
      return kExitStopped;
    }
    // A script asks "is there a box?": silence is not success.
    if (stopped) {
      output.state("no box answered");
    } else if (probing) {
      output.state("box " + options.probeAddress + " did not answer within " +
                   secondsText(options.seconds));
    } else {
      output.state("no box answered within " + secondsText(options.seconds));
    }
    return kExitNoBoxAnswered;
  } catch (const std::exception& failure) {
    output.error(std::string("the control library failed: ") + failure.what());
    return kExitFailed;
  }
}

}  // namespace lumoclient
