#include "MirrorCommand.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <exception>

#include "ClientNotify.h"
#include "ExitCodes.h"
#include "UserTexts.h"

namespace lumoclient {

namespace {

constexpr char kProfileFile[] = "LumoClient.ini";

const char* sectionOf(int mode) {
  switch (mode) {
    case 1: return "Screensharing";
    case 2: return "RealtimeVideo";
    case 3: return "Performance";
    default: return "General";
  }
}

// What went wrong with the profile file, in the user's words; the reader's own text when
// its details cannot be had.
std::string describeProfileError(const boost::property_tree::ptree_error& error, int mode) {
  namespace pt = boost::property_tree;
  if (const auto* parse = dynamic_cast<const pt::file_parser_error*>(&error)) {
    std::string text = parse->message();
    if (text == "cannot open file") text += " (it is looked up in the current directory)";
    if (parse->line() > 0) text = "line " + std::to_string(parse->line()) + ": " + text;
    return text;
  }
  try {
    if (const auto* missing = dynamic_cast<const pt::ptree_bad_path*>(&error)) {
      return "the key " + missing->path<pt::ptree::path_type>().dump() + " is missing";
    }
    if (const auto* bad = dynamic_cast<const pt::ptree_bad_data*>(&error)) {
      return std::string("a value in section [") + sectionOf(mode) + "] is not a number: '" +
             bad->data<std::string>() + "'";
    }
  } catch (const std::exception&) {
    // The exception carries its detail in another type: fall back to its text.
  }
  return error.what();
}

// Waits for the end of the streaming and tells why it came.
int followCall(const MirrorOptions& options, RunEvents& events, Output& output) {
  const auto deadline = RunEvents::Clock::now() + std::chrono::seconds(options.seconds);
  for (;;) {
    RunEvent event;
    if (options.seconds == 0) {
      event = events.next();
    } else if (!events.next(event, deadline)) {
      output.state("ended: stopped after " + secondsText(options.seconds));
      return kExitStopped;
    }
    switch (event.kind) {
      case RunEvent::Kind::StopRequested:
        output.state("ended: stopped by the user");
        return kExitStopped;
      case RunEvent::Kind::MirrorEnded: {
        const Verdict end = mirrorEnd(event.reason);
        output.state("ended: " + end.text);
        return end.exitCode;
      }
      case RunEvent::Kind::FullscreenChanged:
        output.state(event.fullscreen ? "full screen on" : "full screen off");
        break;
      case RunEvent::Kind::BoxDetected:
        break;
    }
  }
}

}  // namespace

int runMirror(const MirrorOptions& options, const std::string& accessCode,
              const ConductorFactory& factory, RunEvents& events, Output& output) {
  const std::string box = boxLabel(options.boxIp, options.boxPort);
  // The notify outlives the conductor that calls it.
  ClientNotify notify(events);
  try {
    OwnedConductor conductor(factory, notify, true);
    if (!conductor) {
      output.error("cannot create the control library");
      return kExitFailed;
    }

    // Before the login: a bad profile file is found before anything goes to the box, and
    // without a call the library tells the box nothing (after the login it would send a
    // ModifyCallRqst for a call the box has not set up yet).
    try {
      if (const int result = conductor->setMirrorMode(options.mode)) {
        output.error("the control library does not take stream mode " +
                     std::to_string(options.mode) + " (" + std::to_string(result) + ")");
        return kExitConfiguration;
      }
    } catch (const boost::property_tree::ptree_error& error) {
      output.error(std::string("cannot read the stream profiles from ") + kProfileFile + ": " +
                   describeProfileError(error, options.mode));
      return kExitConfiguration;
    } catch (const std::exception& error) {
      output.error("cannot apply stream mode " + std::to_string(options.mode) + ": " +
                   error.what());
      return kExitConfiguration;
    }

    if (events.stopRequested()) {
      output.state("ended: stopped by the user");
      return kExitStopped;
    }
    output.state("connecting to box " + box);
    const auto loginStart = RunEvents::Clock::now();
    if (const int result =
            conductor->connectServer(options.boxIp.c_str(), options.boxPort, accessCode.c_str())) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          RunEvents::Clock::now() - loginStart);
      const Verdict failure = loginFailure(result, box, waited);
      output.error(failure.text);
      return failure.exitCode;
    }
    output.state("logged in to box " + box);
    // A Ctrl-C during the login is honoured before the stream starts.
    if (events.stopRequested()) {
      output.state("ended: stopped by the user");
      return kExitStopped;
    }

    if (const int result = conductor->startMirror()) {
      // A refused setup also arrives as onMirrorEnd; this return already says it.
      const Verdict failure = startFailure(result);
      output.error(failure.text);
      return failure.exitCode;
    }
    output.state("streaming to box " + box + " in mode " + std::to_string(options.mode) + " (" +
                 modeName(options.mode) + ")");

    if (options.fullscreen) {
      if (const int result = conductor->requestFullscreen()) {
        output.warning("could not ask the box for full screen: " + describeCode(result) + " (" +
                       std::to_string(result) + ")");
      } else {
        output.state("full screen requested");
      }
    }
    return followCall(options, events, output);
  } catch (const std::exception& failure) {
    output.error(std::string("the control library failed: ") + failure.what());
    return kExitFailed;
  }
}

}  // namespace lumoclient
