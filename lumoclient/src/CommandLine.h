#pragma once
// The command line of LumoClient: which command, with which options.
#include <cstdint>
#include <string>
#include <vector>

namespace lumoclient {

constexpr std::uint16_t kDefaultBoxPort = 8088;  // the box's session service
constexpr int kDefaultDiscoverSeconds = 3;
constexpr int kDefaultMirrorMode = 1;
constexpr int kLongestSeconds = 1000000000;

enum class Command { Help, Version, Discover, Mirror };

struct DiscoverOptions {
  int seconds = kDefaultDiscoverSeconds;  // how long to listen for answers
  std::string probeAddress;               // ask this box only; empty: broadcast
};

struct MirrorOptions {
  std::string boxIp;  // dotted IPv4, in its plain form (no leading zeros)
  std::uint16_t boxPort = kDefaultBoxPort;
  int mode = kDefaultMirrorMode;  // 1 screen sharing, 2 real-time video, 3 performance
  bool fullscreen = false;
  int seconds = 0;  // stop after streaming this long; 0: until stopped or ended
  std::string pinFile;  // where the access code is; empty: not given
  bool reconnect = false;  // when the connection is lost, try again until stopped
};

struct CommandLine {
  Command command = Command::Help;
  DiscoverOptions discover;
  MirrorOptions mirror;
  std::string folder;  // --folder: the client's folder; empty: chosen as usual
};

// A command line, or (ok false) what is wrong with the arguments, in a sentence for the user.
struct ParsedCommandLine {
  bool ok = false;
  CommandLine line;
  std::string error;
};

// `arguments` without the program's name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Dotted IPv4 text in its plain form ("10.0.0.7"), or empty when `text` is not four decimal
// numbers from 0 to 255 separated by dots.
std::string plainIPv4(const std::string& text);

// The text of --help, exit codes included.
std::string helpText();

}  // namespace lumoclient
