/*
 * Turns the argument list into a ParsedCommandLine: a command with its options, or an error text
 * for the user. parseCommandLine settles the command first, then walks the options once, checking
 * each name before its value is fetched and each value before it is stored. The first problem ends
 * the parse with a fresh failure result, so half-filled options never reach the caller. Text that
 * may be an access code is refused before any message could repeat it.
 */
#include "CommandLine.h"

#include <set>

namespace lumoclient {

namespace {

constexpr char kSeeHelp[] = " (see LumoClient --help)";
constexpr char kAccessCodeRefusal[] =
    "the access code is never taken from the command line, where other users can see it in "
    "the process list; set LUMO_PIN, give --pin-file FILE, or type it at the prompt";

// Spellings under which someone might try to pass the access code itself.
bool namesAccessCode(const std::string& name) {
  // Callers cut the value off first, so "--pin=1234" arrives here as "--pin".
  static const std::set<std::string> names = {"--pin",  "--pin-code",    "--pincode", "--code",
                                              "--access-code", "--password", "-p"};
  return names.count(name) != 0;
}

bool startsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

// A decimal number of digits only, from `least` to `most`.
bool parseWhole(const std::string& text, long long least, long long most, long long& value) {
  // Twelve digits at most keep the sum below far inside a long long, so it cannot overflow
  // whatever the bounds are. Signs and blanks are refused by the digit test; leading zeros pass,
  // so "007" is 7.
  if (text.empty() || text.size() > 12) return false;
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < least || number > most) return false;
  // Written only on success; a refused text leaves the caller's variable as it was.
  value = number;
  return true;
}

ParsedCommandLine failure(std::string error) {
  ParsedCommandLine parsed;
  parsed.error = std::move(error);
  return parsed;
}

ParsedCommandLine only(Command command) {
  ParsedCommandLine parsed;
  parsed.ok = true;
  parsed.line.command = command;
  return parsed;
}

ParsedCommandLine help() { return only(Command::Help); }

bool parseSeconds(const std::string& value, int& seconds, std::string& error) {
  long long number = 0;
  if (!parseWhole(value, 1, kLongestSeconds, number)) {
    error = "--seconds needs a whole number of seconds from 1 to " +
            std::to_string(kLongestSeconds) + ", not '" + value + "'";
    return false;
  }
  seconds = static_cast<int>(number);
  return true;
}

bool parseBox(const std::string& value, MirrorOptions& mirror, std::string& error) {
  const std::string::size_type colon = value.find(':');
  std::string ip = plainIPv4(value.substr(0, colon));
  if (ip.empty()) {
    error = "--box needs an IPv4 address with an optional port, such as 10.0.0.7 or "
            "10.0.0.7:8088, not '" + value + "'";
    return false;
  }
  // Stored before the port is checked; that does no harm, because the caller discards the options
  // when this returns false.
  mirror.boxIp = ip;
  // No colon leaves boxPort at its default. A colon with nothing after it goes on and is refused,
  // as parseWhole takes no empty text.
  if (colon == std::string::npos) return true;
  long long port = 0;
  if (!parseWhole(value.substr(colon + 1), 1, 65535, port)) {
    error = "the port in --box must be a number from 1 to 65535, not '" + value.substr(colon + 1) +
            "'";
    return false;
  }
  // The range check above makes this cast lossless.
  mirror.boxPort = static_cast<std::uint16_t>(port);
  return true;
}

}  // namespace

std::string plainIPv4(const std::string& text) {
  std::string plain;
  std::string::size_type start = 0;
  for (int group = 0; group < 4; ++group) {
    const std::string::size_type dot = text.find('.', start);
    // The first three groups must be followed by a dot and the fourth must not; the two sides are
    // equal just when that is broken. "10.0.7" fails at its third group for want of a dot,
    // "1.2.3.4.5" at its fourth for having one.
    if ((group < 3) == (dot == std::string::npos)) return {};
    const std::string digits = text.substr(start, group < 3 ? dot - start : std::string::npos);
    long long octet = 0;
    // The length is limited here because parseWhole alone would take "0000010". An empty group, as
    // in "10..0.7", is refused by parseWhole.
    if (digits.size() > 3 || !parseWhole(digits, 0, 255, octet)) return {};
    if (group > 0) plain += '.';
    plain += std::to_string(octet);
    // After the fourth group dot is npos and the sum wraps to 0, which is harmless because start
    // is not used again.
    start = dot + 1;
  }
  return plain;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return failure(std::string("no command given; the commands are discover and mirror") +
                   kSeeHelp);
  }
  const std::string& commandName = arguments[0];
  // Help is given whatever follows it, while the version command refuses further arguments.
  if (commandName == "--help" || commandName == "-h" || commandName == "help") return help();
  if (commandName == "--version" || commandName == "-V" || commandName == "version") {
    if (arguments.size() > 1) return failure("--version takes no further arguments");
    return only(Command::Version);
  }

  ParsedCommandLine parsed;
  CommandLine& line = parsed.line;
  if (commandName == "discover") {
    line.command = Command::Discover;
  } else if (commandName == "mirror") {
    line.command = Command::Mirror;
  } else {
    // Comes before the message below, which repeats the word: someone who starts with "--pin=1234"
    // must not see the code printed back.
    if (namesAccessCode(commandName.substr(0, commandName.find('=')))) {
      return failure(kAccessCodeRefusal);
    }
    return failure("unknown command '" + commandName +
                   "'; the commands are discover and mirror" + kSeeHelp);
  }
  const bool mirror = line.command == Command::Mirror;

  // Holds names without their values, so "--seconds 5 --seconds=5" counts as a repeat, even with
  // equal values.
  std::set<std::string> seen;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "--name=value" or "--name value"; only the name is ever repeated back to the user.
    const std::string::size_type equals = startsWith(argument, "--") ? argument.find('=')
                                                                      : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const bool inlineValue = equals != std::string::npos;

    // Tested ahead of the other checks on this argument, so that the refusal with its advice comes
    // instead of a plain "unknown option".
    if (namesAccessCode(name)) {
      return failure(kAccessCodeRefusal);
    }
    // Being inside the loop, this answers "mirror --help" without asking for --box, but a mistake
    // in an earlier argument is reported first.
    if (name == "--help" || name == "-h") return help();
    if (!startsWith(argument, "-")) {
      return failure("unexpected argument '" + argument + "' for " + commandName + kSeeHelp);
    }

    // The only place that ties an option to its command. The branches further down rely on it and
    // do not ask again which command is running, so a new option has to be added both here and
    // there.
    const bool known = name == "--seconds" || name == "--folder" ||
                       (mirror ? name == "--box" || name == "--mode" || name == "--fullscreen" ||
                                     name == "--pin-file" || name == "--reconnect"
                               : name == "--probe");
    if (!known) return failure("unknown option '" + name + "' for " + commandName + kSeeHelp);
    if (!seen.insert(name).second) return failure(name + " is given more than once");

    // Switches leave the loop body before a value is fetched, so they never swallow the argument
    // after them.
    if (name == "--fullscreen" || name == "--reconnect") {
      if (inlineValue) return failure(name + " takes no value");
      (name == "--fullscreen" ? line.mirror.fullscreen : line.mirror.reconnect) = true;
      continue;
    }
    std::string value;
    if (inlineValue) {
      // In "--seconds=10" the equals sign is at 9, so the value is "10" from position 10. It may
      // be empty, as in "--folder=".
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Steps over the value so that the loop does not read it as an option: with "--seconds 10"
      // at 1 and 2, the next turn starts at 3. The value is taken even when it begins with a dash.
      value = arguments[++i];
    } else {
      return failure(name + " needs a value");
    }

    std::string error;
    if (name == "--seconds") {
      // Both commands have this option, each with a field of its own.
      int& seconds = mirror ? line.mirror.seconds : line.discover.seconds;
      if (!parseSeconds(value, seconds, error)) return failure(error);
    } else if (name == "--probe") {
      line.discover.probeAddress = plainIPv4(value);
      if (line.discover.probeAddress.empty()) {
        return failure("--probe needs the IPv4 address of a box, such as 10.0.0.7, not '" +
                       value + "'");
      }
    } else if (name == "--box") {
      if (!parseBox(value, line.mirror, error)) return failure(error);
    } else if (name == "--mode") {
      long long mode = 0;
      if (!parseWhole(value, 1, 3, mode)) {
        return failure("--mode must be 1 (screen sharing), 2 (real-time video) or 3 "
                       "(performance), not '" + value + "'");
      }
      line.mirror.mode = static_cast<int>(mode);
    } else if (name == "--pin-file") {
      // obtainAccessCode takes an empty name as "no file given", so letting one through would
      // quietly move on to the environment or the prompt.
      if (value.empty()) return failure("--pin-file needs a file name");
      line.mirror.pinFile = value;
    } else if (name == "--folder") {
      // Refused for the same reason: an empty folder name means "not chosen" to
      // prepareClientFolder.
      if (value.empty()) return failure("--folder needs a folder name");
      line.folder = value;
    }
  }
  // Can be judged only after the loop, since options may come in any order.
  if (mirror && line.mirror.boxIp.empty()) {
    return failure(std::string("mirror needs --box ADDRESS[:PORT]") + kSeeHelp);
  }
  parsed.ok = true;
  return parsed;
}

// The text repeats rules that are kept elsewhere: the option names and the mode range in
// parseCommandLine, the order of sources in obtainAccessCode and the choice of folder in
// prepareClientFolder. A change to one of those needs a change here too. It is a raw string, so
// line breaks and indentation appear exactly as typed.
std::string helpText() {
  return R"(Usage: LumoClient discover [--seconds N] [--probe ADDRESS] [--folder DIR]
  or:  LumoClient mirror --box ADDRESS[:PORT] [--mode 1|2|3] [--fullscreen] [--seconds N] [--pin-file FILE] [--reconnect] [--folder DIR]
  or:  LumoClient --help | --version

Finds casting boxes on the local network and streams this computer's screen to one of them.

discover  lists the boxes that answer on the local network, each box once
  --seconds N            listen for answers for N seconds (default 3)
  --probe ADDRESS        ask only the box at this IPv4 address instead of broadcasting
  --folder DIR           use DIR as the client's folder (see FILES)

mirror    logs in to a box, streams the screen to it and shows the state as it changes
  --box ADDRESS[:PORT]   the box's IPv4 address and session port (default port 8088)
  --mode 1|2|3           the stream profile from LumoClient.ini: 1 screen sharing (default),
                         2 real-time video, 3 performance
  --fullscreen           ask the box to show the stream full screen
  --seconds N            stop after streaming for N seconds (default: until Ctrl-C or until
                         the box ends the call)
  --pin-file FILE        read the access code from the first line of FILE, which only you
                         may read (chmod 600 FILE); white space around it is ignored
  --reconnect            when the connection to the box is lost, try again after 1, 2, 4 ...
                         up to 30 seconds until it is back or you press Ctrl-C
  --folder DIR           use DIR as the client's folder (see FILES)

  --help                 show this text
  --version              show the version of LumoClient and of the libraries it loaded

Access code:
  From --pin-file when it is given, else from the environment variable LUMO_PIN, else from a
  prompt on the terminal that does not echo it. It is never taken from the command line,
  where other users could see it, and an empty code is refused.

Status and stopping:
  On a terminal, mirror shows one status line (frame rate, bit rate, latency, dropped
  frames) that updates in place; into a pipe or file it writes a status line every 5 seconds.
  Ctrl-C stops the stream cleanly, and ends a connect attempt at once; a second Ctrl-C ends
  the program at once.

Files:
  LumoClient.ini (stream profiles), log.properties (tracing) and the trace file
  lumo_pcclient.log live in the client's folder: --folder DIR when given, else the current
  folder when it holds LumoClient.ini, else $XDG_DATA_HOME/LumoClient (or
  ~/.local/share/LumoClient), which is made on first use and given the shipped files it
  lacks; files already there are never replaced.

Exit codes:
  0    stopped by the user or after --seconds (discover: at least one box answered)
  1    the control library could not be created, or the discovery probe not sent
  2    bad command line, or no access code (an empty one included)
  3    the box could not be reached (discover: no box answered)
  4    the box refused the access code
  5    the box refused the call
  6    the box ended the call
  7    the connection to the box was lost
  8    the client's folder or LumoClient.ini is missing, or its stream profile is unusable
  9    the screen cast was refused, or the choice of a screen cancelled
  10   the desktop offers no screen cast (Wayland without a screen-cast portal)
  11   screen sharing was stopped on the desktop
  130  ended at once by Ctrl-C during a connect attempt, or by a second Ctrl-C
)";
}

}  // namespace lumoclient
