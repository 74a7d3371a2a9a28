#include "MirrorCommand.h"

#include <algorithm>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <exception>

#include "ClientFolder.h"
#include "ClientNotify.h"
#include "ExitCodes.h"
#include "ProfileCheck.h"
#include "UserTexts.h"

namespace lumoclient {

namespace {

using Clock = RunEvents::Clock;

// "LumoClient.ini in /home/ann/.local/share/LumoClient", or the bare name.
std::string profileFileLabel(const MirrorSurroundings& surroundings) {
  if (surroundings.folder.empty()) return kProfileFileName;
  return std::string(kProfileFileName) + " in " + surroundings.folder;
}

// What went wrong with the profile file, in the user's words; the reader's own text when
// its details cannot be had.
std::string describeProfileError(const boost::property_tree::ptree_error& error, int mode) {
  namespace pt = boost::property_tree;
  if (const auto* parse = dynamic_cast<const pt::file_parser_error*>(&error)) {
    std::string text = parse->message();
    if (parse->line() > 0) text = "line " + std::to_string(parse->line()) + ": " + text;
    return text;
  }
  try {
    if (const auto* missing = dynamic_cast<const pt::ptree_bad_path*>(&error)) {
      return "the key " + missing->path<pt::ptree::path_type>().dump() + " is missing";
    }
    if (const auto* bad = dynamic_cast<const pt::ptree_bad_data*>(&error)) {
      return std::string("a value in section [") + profileSection(mode) + "] is not a number: '" +
             bad->data<std::string>() + "'";
    }
  } catch (const std::exception&) {
    // The exception carries its detail in another type: fall back to its text.
  }
  return error.what();
}

std::string secondsOf(std::chrono::milliseconds pause) {
  const long long millis = pause.count();
  if (millis % 1000 == 0) return secondsText(static_cast<int>(millis / 1000));
  char text[32];
  std::snprintf(text, sizeof text, "%.2f seconds", static_cast<double>(millis) / 1000.0);
  return text;
}

bool mediaRunning(ConductorIntf& conductor) {
  MediaPortIntf* port = conductor.mediaPort();
  return port != nullptr && port->isRunning() != 0;
}

// One run of mirror from the login on; the conductor is the run's.
class MirrorRun {
 public:
  MirrorRun(const MirrorOptions& options, const std::string& accessCode, ConductorIntf& conductor,
            RunEvents& events, Output& output, const MirrorSurroundings& surroundings)
      : options_(options),
        accessCode_(accessCode),
        conductor_(conductor),
        events_(events),
        output_(output),
        surroundings_(surroundings),
        box_(boxLabel(options.boxIp, options.boxPort)) {}

  int run() {
    output_.state("connecting to box " + box_);
    const auto loginStart = Clock::now();
    if (const int result = connect()) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loginStart);
      const Verdict failure = loginFailure(result, box_, waited);
      output_.error(failure.text);
      return failure.exitCode;
    }
    output_.state("logged in to box " + box_);
    // A Ctrl-C that came just as the login ended is honoured before the stream starts.
    if (events_.stopRequested()) return stoppedByTheUser();

    if (const int result = conductor_.startMirror()) {
      // A refused setup also arrives as onMirrorEnd; this return already says it.
      const Verdict failure = startFailure(result);
      output_.error(failure.text);
      return failure.exitCode;
    }
    output_.state("streaming to box " + box_ + " in mode " + std::to_string(options_.mode) + " (" +
                  modeName(options_.mode) + ")");
    askForFullscreen();
    return followCall();
  }

 private:
  // connectServer, during which a Ctrl-C ends the program at once (see LumoClient.cpp).
  int connect() {
    events_.setConnecting(true);
    const int result =
        conductor_.connectServer(options_.boxIp.c_str(), options_.boxPort, accessCode_.c_str());
    events_.setConnecting(false);
    return result;
  }

  int stoppedByTheUser() {
    output_.state("ended: stopped by the user");
    return kExitStopped;
  }

  void askForFullscreen() {
    if (!options_.fullscreen) return;
    if (const int result = conductor_.requestFullscreen()) {
      output_.warning("could not ask the box for full screen: " + describeCode(result) + " (" +
                      std::to_string(result) + ")");
    } else {
      output_.state("full screen requested");
    }
  }

  std::chrono::milliseconds statusEvery() const {
    return output_.statusInPlace() ? surroundings_.statusEveryInPlace
                                   : surroundings_.statusEveryPlain;
  }

  // Reads the media port's figures: shows them when the status is due, and returns an exit
  // code (else -1) when the screen capture ended the stream.
  int checkStream(bool statusDue) {
    MediaStatistics statistics{};
    if (!surroundings_.readStatistics(conductor_.mediaPort(), statistics)) return -1;
    if (statistics.captureEnded != kCaptureEndNone) {
      const Verdict end =
          captureEnd(statistics.captureEnded, statistics.captureEndReason, sizeof statistics.captureEndReason);
      output_.error("ended: " + end.text);
      return end.exitCode;
    }
    if (statusDue) output_.status(statusLine(statistics));
    return -1;
  }

  // Waits for the end of the streaming and tells why it came.
  int followCall() {
    const bool limited = options_.seconds != 0;
    const auto deadline = Clock::now() + std::chrono::seconds(options_.seconds);
    const bool showing = static_cast<bool>(surroundings_.readStatistics);
    auto nextStatus = Clock::now() + statusEvery();
    // A capture that ends by itself (the desktop refused, "stop sharing") is seen this soon.
    constexpr std::chrono::milliseconds kCaptureCheckEvery{250};
    for (;;) {
      RunEvent event;
      auto wakeAt = limited ? deadline : Clock::time_point::max();
      if (showing) wakeAt = std::min({wakeAt, nextStatus, Clock::now() + kCaptureCheckEvery});
      const bool arrived = wakeAt == Clock::time_point::max() ? (event = events_.next(), true)
                                                              : events_.next(event, wakeAt);
      if (!arrived) {
        if (limited && Clock::now() >= deadline) {
          output_.state("ended: stopped after " + secondsText(options_.seconds));
          return kExitStopped;
        }
        const bool statusDue = Clock::now() >= nextStatus;
        if (const int ended = checkStream(statusDue); ended >= 0) return ended;
        if (statusDue) nextStatus = Clock::now() + statusEvery();
        continue;
      }
      switch (event.kind) {
        case RunEvent::Kind::StopRequested:
          return stoppedByTheUser();
        case RunEvent::Kind::MirrorEnded: {
          const Verdict end = mirrorEnd(event.reason);
          if (options_.reconnect && end.exitCode == kExitConnectionLost) {
            output_.state(end.text);
            const int outcome = reconnect(limited, deadline);
            if (outcome >= 0) return outcome;
            nextStatus = Clock::now() + statusEvery();
            break;
          }
          output_.state("ended: " + end.text);
          return end.exitCode;
        }
        case RunEvent::Kind::FullscreenChanged:
          output_.state(event.fullscreen ? "full screen on" : "full screen off");
          break;
        case RunEvent::Kind::BoxDetected:
          break;
      }
    }
  }

  // Tries to log in again with growing pauses. -1 once the stream runs again, else the exit
  // code the run ends with.
  int reconnect(bool limited, Clock::time_point deadline) {
    ReconnectPause pause(surroundings_.firstReconnectPause, surroundings_.longestReconnectPause);
    for (int attempt = 1;; ++attempt) {
      output_.state("trying box " + box_ + " again in " + secondsOf(pause.current()));
      const auto until = Clock::now() + pause.current();
      for (RunEvent event; events_.next(event, limited ? std::min(until, deadline) : until);) {
        if (event.kind == RunEvent::Kind::StopRequested) return stoppedByTheUser();
      }
      if (limited && Clock::now() >= deadline) {
        output_.state("ended: stopped after " + secondsText(options_.seconds));
        return kExitStopped;
      }
      output_.state("reconnecting to box " + box_ + " (try " + std::to_string(attempt) + ")");
      const auto loginStart = Clock::now();
      // The library restarts a stream that still ran when it logs in again; one that it
      // stopped after a failed try is started here.
      const int result = connect();
      if (result != 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loginStart);
        const Verdict failure = loginFailure(result, box_, waited);
        // The box answered and said no: trying again would not change its mind.
        if (failure.exitCode == kExitAccessRefused) {
          output_.error(failure.text);
          return failure.exitCode;
        }
        output_.state("try " + std::to_string(attempt) + " failed: " + failure.text);
      } else if (const int started = mediaRunning(conductor_) ? 0 : conductor_.startMirror()) {
        const Verdict failure = startFailure(started);
        if (failure.exitCode == kExitCallRefused) {
          output_.error(failure.text);
          return failure.exitCode;
        }
        output_.state("try " + std::to_string(attempt) + " failed: " + failure.text);
      } else {
        output_.state("streaming to box " + box_ + " again");
        askForFullscreen();
        return -1;
      }
      pause.grow();
    }
  }

  const MirrorOptions& options_;
  const std::string& accessCode_;
  ConductorIntf& conductor_;
  RunEvents& events_;
  Output& output_;
  const MirrorSurroundings& surroundings_;
  const std::string box_;
};

}  // namespace

std::string statusLine(const MediaStatistics& statistics) {
  char rate[32];
  if (statistics.bitrateKbps >= 1000.0) {
    std::snprintf(rate, sizeof rate, "%.1f Mbit/s", statistics.bitrateKbps / 1000.0);
  } else {
    std::snprintf(rate, sizeof rate, "%.0f kbit/s", statistics.bitrateKbps);
  }
  char line[160];
  std::snprintf(line, sizeof line, "streaming: %.1f fps, %s, latency %.0f ms, %llu dropped",
                statistics.framesPerSecond, rate, statistics.latencyMs,
                static_cast<unsigned long long>(statistics.framesDropped));
  return line;
}

int runMirror(const MirrorOptions& options, const std::string& accessCode,
              const ConductorFactory& factory, RunEvents& events, Output& output,
              const MirrorSurroundings& surroundings) {
  // Values the library would pass on unjudged are refused before anything is made or sent.
  const std::string profileFile =
      surroundings.folder.empty() ? kProfileFileName : surroundings.folder + "/" + kProfileFileName;
  if (const std::string problem = checkStreamProfile(profileFile, options.mode); !problem.empty()) {
    output.error("cannot use the stream profile in " + profileFileLabel(surroundings) + ": " +
                 problem);
    return kExitConfiguration;
  }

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
      output.error("cannot read the stream profiles from " + profileFileLabel(surroundings) +
                   ": " + describeProfileError(error, options.mode));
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
    MirrorRun run(options, accessCode, *conductor.operator->(), events, output, surroundings);
    return run.run();
  } catch (const std::exception& failure) {
    output.error(std::string("the control library failed: ") + failure.what());
    return kExitFailed;
  }
}

}  // namespace lumoclient
