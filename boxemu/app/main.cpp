// lumobox: a box on this machine for demos and manual tests. Prints one plain line per thing
// that happens and runs until interrupted.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "boxemu/BoxEmulator.h"
#include "platform/StopSignals.h"

namespace {

const char kUsage[] =
    "usage: lumobox [--pin CODE] [--port P] [--name NAME] [--address A] [--discovery-port P]\n"
    "               [--media-ports A,B] [--ident TEXT]\n"
    "  --pin CODE           the access code a login must carry (also LUMOBOX_PIN); any code\n"
    "                       is accepted when none is given\n"
    "  --port P             the session service's TCP port (8088)\n"
    "  --address A          the IPv4 address both services listen on (127.0.0.1)\n"
    "  --discovery-port P   the discovery responder's UDP port (8089)\n"
    "  --name NAME          the name in discovery answers\n"
    "  --ident TEXT         the ident in discovery answers\n"
    "  --media-ports A,B    the media ports offered to a call (5004,5006)\n";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool parsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// 0: options parsed; 1: bad arguments (reported); 2: help was asked.
int parseArguments(int argc, char** argv, boxemu::BoxOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") return 2;
    if (i + 1 >= argc) {
      std::fprintf(stderr, "lumobox: %s needs a value\n%s", flag.c_str(), kUsage);
      return 1;
    }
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
      ok = comma != nullptr && parsePort(std::string(value, comma).c_str(), options.mediaPortA) &&
           parsePort(comma + 1, options.mediaPortB);
    } else {
      std::fprintf(stderr, "lumobox: unknown option %s\n%s", flag.c_str(), kUsage);
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "lumobox: bad value \"%s\" for %s\n%s", value, flag.c_str(), kUsage);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  boxemu::BoxOptions options;
  if (const char* fromEnvironment = std::getenv("LUMOBOX_PIN")) options.pinCode = std::string(fromEnvironment);
  const int parsed = parseArguments(argc, argv, options);
  if (parsed == 2) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (parsed != 0) return 2;
  options.onEvent = say;

  std::mutex lock;
  std::condition_variable stopAsked;
  int stopSignal = 0;
  // Before the box's thread starts, so that it inherits the blocked signals.
  platform::StopSignals signals([&](int signal) {
    std::lock_guard<std::mutex> guard(lock);
    stopSignal = signal;
    stopAsked.notify_all();
  });
  platform::ignoreBrokenPipes();

  boxemu::BoxEmulator box(options);
  const int started = box.start();
  if (started != 0) {
    std::fprintf(stderr, "lumobox: cannot listen on %s (session port %u, discovery port %u): %s\n",
                 options.address.c_str(), options.sessionPort, options.discoveryPort, std::strerror(-started));
    return 1;
  }
  say("session service on " + options.address + ":" + std::to_string(box.sessionPort()));
  say("discovery responder on " + options.address + ":" + std::to_string(box.discoveryPort()));
  say(options.pinCode ? "an access code is required" : "any access code is accepted");
  say("media ports offered: " + std::to_string(options.mediaPortA) + "/" + std::to_string(options.mediaPortB));

  {
    std::unique_lock<std::mutex> guard(lock);
    stopAsked.wait(guard, [&] { return stopSignal != 0; });
  }
  say("stopping (signal " + std::to_string(stopSignal) + ")");
  box.stop();
  return 0;
}
