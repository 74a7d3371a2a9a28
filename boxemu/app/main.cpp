// lumobox: a box on this machine for demos and manual tests. Prints one plain line per thing
// that happens, reports the media stream it receives, takes commands on its standard input
// and runs until interrupted or told to quit.
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ConsoleCommands.h"
#include "boxemu/BoxEmulator.h"
#include "boxemu/H264Decoder.h"
#include "platform/StopSignals.h"

#ifndef LUMO_VERSION
// Stands in when the build defines no LUMO_VERSION, so that --version still compiles and prints
// something.
#define LUMO_VERSION "unknown"
#endif

namespace {

// Goes to standard output for --help and to standard error after a bad argument. The defaults in
// parentheses are typed by hand, so changing one in BoxOptions, such as session port 8088, means
// changing it here too.
const char kUsage[] =
    "usage: lumobox [OPTION]...\n"
    "  --pin CODE           the access code a login must carry (also LUMOBOX_PIN); any code is accepted without one\n"
    "  --port P             the session service's TCP port (8088; 0 picks a free one)\n"
    "  --address A          the IPv4 address every service listens on (127.0.0.1)\n"
    "  --discovery-port P   the discovery responder's UDP port (8089; 0 picks a free one)\n"
    "  --name NAME          the name in discovery answers\n"
    "  --ident TEXT         the ident in discovery answers\n"
    "  --media-ports A,B    the UDP media ports offered to a call, the stream arriving on B (0,0: free ones)\n"
    "  --record FILE        write the received stream to FILE as Annex B H.264 (ffplay FILE plays it)\n"
    "  --forward PORT       forward the received packets to 127.0.0.1:PORT, to watch the cast live\n"
    "  --sdp FILE           with --forward: write an SDP file for it (ffplay -protocol_whitelist file,udp,rtp -i FILE)\n"
    "  --report-seconds N   report the media stream every N seconds (2)\n"
    "  --version            print the version of lumobox and of the libraries it loaded\n"
    "  --help               print this help\n";

// Called from the main thread and, as onEvent, from the box's threads. Each line goes out in a
// single printf, which locks the stream, so lines from two threads don't mix. Empty text is
// dropped because mediaSummary() may return none.
void say(const std::string& line) {
  if (line.empty()) return;
  std::printf("%s\n", line.c_str());
  // Into a pipe or a file, stdout is buffered in blocks; without the flush a reader would see
  // events late.
  std::fflush(stdout);
}

// Takes the whole text as a decimal number from 0 to 65535 and leaves `port` untouched on failure.
// Whether 0 is allowed is up to the caller.
bool parsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // `end == text` means no digits were read, and "8088x" leaves `end` on the x. The range is
  // tested before the cast, which would otherwise turn 70000 into 4464.
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Accepts 1 to 3600 whole seconds, so the interval is never zero; "2" is stored as 2000 ms.
bool parseSeconds(const char* text, std::chrono::milliseconds& interval) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 3600) return false;
  interval = std::chrono::seconds(value);
  return true;
}

enum class Parsed { Run, BadArguments, Help, Version };

// Reads left to right, so the first --help or --version ends the parsing and a repeated option
// keeps its last value. `options` may be half filled when the result is not Run.
Parsed parseArguments(int argc, char** argv, boxemu::BoxOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") return Parsed::Help;
    if (flag == "--version") return Parsed::Version;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "lumobox: %s needs a value\n%s", flag.c_str(), kUsage);
      return Parsed::BadArguments;
    }
    // Consumes the next argument whatever it looks like, even one that starts with dashes.
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--pin") {
      options.pinCode = std::string(value);
    } else if (flag == "--port") {
      ok = parsePort(value, options.sessionPort);
    } else if (flag == "--discovery-port") {
      ok = parsePort(value, options.discoveryPort);
    } else if (flag == "--address") {
      options.address = value;
    } else if (flag == "--name") {
      options.name = value;
    } else if (flag == "--ident") {
      options.ident = value;
    } else if (flag == "--media-ports") {
      const char* comma = std::strchr(value, ',');
      // "5000,5002" gives A 5000 and B 5002. The null test must come first, since the later parts
      // use `comma`. Equal ports are refused except 0,0, where each 0 picks its own free port.
      ok = comma != nullptr && parsePort(std::string(value, comma).c_str(), options.mediaPortA) &&
           parsePort(comma + 1, options.mediaPortB) &&
           (options.mediaPortA != options.mediaPortB || options.mediaPortA == 0);
    } else if (flag == "--record") {
      options.media.recordPath = value;
      ok = *value != '\0';
    } else if (flag == "--forward") {
      // 0 means "no forwarding" in the rest of the program, so it is refused as an explicit value.
      ok = parsePort(value, options.media.forwardPort) && options.media.forwardPort != 0;
    } else if (flag == "--sdp") {
      options.media.sdpPath = value;
      ok = *value != '\0';
    } else if (flag == "--report-seconds") {
      ok = parseSeconds(value, options.media.reportInterval);
    } else {
      std::fprintf(stderr, "lumobox: unknown option %s\n%s", flag.c_str(), kUsage);
      return Parsed::BadArguments;
    }
    if (!ok) {
      std::fprintf(stderr, "lumobox: bad value \"%s\" for %s\n%s", value, flag.c_str(), kUsage);
      return Parsed::BadArguments;
    }
  }
  // Tested after the loop so that --sdp and --forward may come in either order.
  if (!options.media.sdpPath.empty() && options.media.forwardPort == 0) {
    std::fprintf(stderr, "lumobox: --sdp describes the forwarded stream and needs --forward\n%s", kUsage);
    return Parsed::BadArguments;
  }
  return Parsed::Run;
}

void printVersion() {
  std::printf("lumobox %s\n", LUMO_VERSION);
  std::printf("libavcodec %s (H.264 decoder)\n", boxemu::H264Decoder::libraryVersion().c_str());
  std::printf("libavutil %s\n", boxemu::H264Decoder::utilityLibraryVersion().c_str());
  std::printf("glibc %s\n", gnu_get_libc_version());
}

}  // namespace

int main(int argc, char** argv) {
  boxemu::BoxOptions options;
  // Read before the arguments, so --pin overrides the environment.
  if (const char* fromEnvironment = std::getenv("LUMOBOX_PIN")) options.pinCode = std::string(fromEnvironment);
  switch (parseArguments(argc, argv, options)) {
    case Parsed::Help:
      std::printf("%s%s", kUsage, lumobox::kCommandHelp);
      return 0;
    case Parsed::Version:
      printVersion();
      return 0;
    case Parsed::BadArguments:
      return 2;
    case Parsed::Run:
      break;
  }
  // The box keeps its own constant copy of the options, so they must be complete before it is
  // constructed.
  options.onEvent = say;
  // A box runs for hours: count the messages, keep none.
  options.keepMessages = false;
  // The receiver counts decode errors itself; libavcodec's own lines would flood the output.
  boxemu::H264Decoder::quietLibraryLog();

  std::mutex lock;
  std::condition_variable stopAsked;
  std::string stopReason;
  // The first reason wins: a "quit" that follows "signal 2" changes nothing. An empty reason means
  // keep running.
  const auto stop = [&](const std::string& why) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopReason.empty()) stopReason = why;
    stopAsked.notify_all();
  };
  // Before any other thread starts, so that they all inherit the blocked signals.
  platform::StopSignals signals([&](int signal) { stop("signal " + std::to_string(signal)); });
  platform::ignoreBrokenPipes();

  boxemu::BoxEmulator box(options);
  // The result is 0 or a negative errno, hence the sign change for strerror below.
  const int started = box.start();
  if (started != 0) {
    std::fprintf(stderr,
                 "lumobox: cannot start on %s (session port %u, discovery port %u, media ports %u,%u): %s\n",
                 options.address.c_str(), options.sessionPort, options.discoveryPort, options.mediaPortA,
                 options.mediaPortB, std::strerror(-started));
    return 1;
  }
  // Asks the box and not the options, which still hold 0 when a free port was requested.
  say("session service on " + options.address + ":" + std::to_string(box.sessionPort()));
  say("discovery responder on " + options.address + ":" + std::to_string(box.discoveryPort()));
  say(options.pinCode ? "an access code is required" : "any access code is accepted");
  say("media ports offered: " + std::to_string(box.mediaPortA()) + "/" + std::to_string(box.mediaPortB()) +
      " (the stream arrives on " + std::to_string(box.mediaPortB()) + ")");
  if (!options.media.recordPath.empty()) say("recording the received stream to " + options.media.recordPath);
  if (options.media.forwardPort != 0) {
    say("forwarding the received packets to 127.0.0.1:" + std::to_string(options.media.forwardPort));
    if (!options.media.sdpPath.empty())
      say("watch it live: ffplay -protocol_whitelist file,udp,rtp -i " + options.media.sdpPath);
  }
  say("type a command and Enter: hangup, fullscreen on|off, keyframe, quit");

  // Declared after `box`, which it uses, so it is destroyed first.
  lumobox::ConsoleCommands commands(box, say, [&] { stop("quit"); });
  commands.start(STDIN_FILENO);
  {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers a stop that came before the wait began, as well as spurious wakeups.
    stopAsked.wait(guard, [&] { return !stopReason.empty(); });
  }
  // Read without the lock: once set, the reason is never written again.
  say("stopping (" + stopReason + ")");
  // Returns once the box's thread has ended, so the summary is taken after its last event.
  box.stop();
  say(box.mediaSummary());
  if (!options.media.recordPath.empty()) {
    struct stat file {};
    // A file that can't be examined is reported as 0 bytes.
    const long long bytes = stat(options.media.recordPath.c_str(), &file) == 0 ? file.st_size : 0;
    say("received stream: " + options.media.recordPath + " (" + std::to_string(bytes) + " bytes)");
  }
  return 0;
}
