// The command line: what each form means, and what each mistake is told, in the user's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "ExitCodes.h"

namespace {

using lumoclient::Command;
using lumoclient::parseCommandLine;

// One accepted command line and what it must give. The rows fill the fields by position, so a new
// field belongs at the end with a default, as the last two have; otherwise the later values of
// every row shift.
struct Accepted {
  std::vector<std::string> arguments;
  Command command;
  // discover
  int discoverSeconds;
  std::string probe;
  // mirror
  std::string ip;
  unsigned port;
  int mode;
  bool fullscreen;
  int mirrorSeconds;
  std::string pinFile;
  bool reconnect = false;
  std::string folder = "";
};

TEST(CommandLine, AcceptedFormsGiveTheirOptionsAndDefaults) {
  // Values are given both as a separate argument and after an equals sign, and options in
  // differing order. Rows that leave an option out pin its default: 3 seconds for discover, port
  // 8088, mode 1, and 0 seconds for a mirror without a time limit given.
  const std::vector<Accepted> cases = {
      {{"discover"}, Command::Discover, 3, "", "", 8088, 1, false, 0, ""},
      {{"discover", "--seconds", "10", "--probe", "10.0.0.7"}, Command::Discover, 10, "10.0.0.7",
       "", 8088, 1, false, 0, ""},
      {{"discover", "--probe=192.168.1.30", "--seconds=1"}, Command::Discover, 1, "192.168.1.30",
       "", 8088, 1, false, 0, ""},
      {{"mirror", "--box", "10.0.0.7"}, Command::Mirror, 3, "", "10.0.0.7", 8088, 1, false, 0, ""},
      {{"mirror", "--box", "10.0.0.7:9000", "--mode", "3", "--fullscreen", "--seconds", "30",
        "--pin-file", "/run/user/1000/box.pin"},
       Command::Mirror, 3, "", "10.0.0.7", 9000, 3, true, 30, "/run/user/1000/box.pin"},
      {{"mirror", "--mode=2", "--box=127.0.0.1:65535"}, Command::Mirror, 3, "", "127.0.0.1",
       65535, 2, false, 0, ""},
      // Leading zeros would read as octal to some parsers further down: the plain form goes on.
      {{"mirror", "--box", "010.000.000.007"}, Command::Mirror, 3, "", "10.0.0.7", 8088, 1, false,
       0, ""},
      {{"--help"}, Command::Help, 3, "", "", 8088, 1, false, 0, ""},
      {{"help"}, Command::Help, 3, "", "", 8088, 1, false, 0, ""},
      {{"mirror", "--box", "10.0.0.7", "-h"}, Command::Help, 3, "", "", 8088, 1, false, 0, ""},
      {{"--version"}, Command::Version, 3, "", "", 8088, 1, false, 0, ""},
      {{"mirror", "--reconnect", "--box", "10.0.0.7", "--folder", "/srv/lumo"}, Command::Mirror, 3,
       "", "10.0.0.7", 8088, 1, false, 0, "", true, "/srv/lumo"},
      {{"discover", "--folder=relative/dir"}, Command::Discover, 3, "", "", 8088, 1, false, 0, "",
       false, "relative/dir"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto parsed = parseCommandLine(c.arguments);
    // Stops the whole test at the first refused row, since the parsed fields would mean nothing.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.line.command, c.command);
    // Only the options of the row's own command are compared. What a mirror row says about
    // discover is there just to fill its place, and a help or version row checks the command and
    // the folder alone.
    if (c.command == Command::Discover) {
      EXPECT_EQ(parsed.line.discover.seconds, c.discoverSeconds);
      EXPECT_EQ(parsed.line.discover.probeAddress, c.probe);
    }
    if (c.command == Command::Mirror) {
      EXPECT_EQ(parsed.line.mirror.boxIp, c.ip);
      EXPECT_EQ(parsed.line.mirror.boxPort, c.port);
      EXPECT_EQ(parsed.line.mirror.mode, c.mode);
      EXPECT_EQ(parsed.line.mirror.fullscreen, c.fullscreen);
      EXPECT_EQ(parsed.line.mirror.seconds, c.mirrorSeconds);
      EXPECT_EQ(parsed.line.mirror.pinFile, c.pinFile);
      EXPECT_EQ(parsed.line.mirror.reconnect, c.reconnect);
    }
    // Compared for every row, because both commands take --folder; where it is not given it must
    // be empty.
    EXPECT_EQ(parsed.line.folder, c.folder);
  }
}

// One refused command line. The message is compared in full, so the rows also settle which mistake
// is told when there could be several.
struct Refused {
  std::vector<std::string> arguments;
  std::string error;  // the whole message
};

TEST(CommandLine, MistakesAreToldPlainly) {
  // Ends the messages about a missing or unknown command, option or argument. A known option with
  // a bad value explains itself and goes without it.
  const std::string seeHelp = " (see LumoClient --help)";
  // Ends in "not " so that each row can add the refused text in quotes.
  const std::string boxForm =
      "--box needs an IPv4 address with an optional port, such as 10.0.0.7 or 10.0.0.7:8088, "
      "not ";
  // Numbers are tried just outside their range: port 0 and 65536, mode 0 and 4, seconds 0. The
  // value 99999999999999 does not fit in 32 bits, so it must be refused and not wrapped round into
  // the range. An option without a value and one with an empty value after the equals sign are
  // told apart.
  const std::vector<Refused> cases = {
      {{}, "no command given; the commands are discover and mirror" + seeHelp},
      {{"cast"}, "unknown command 'cast'; the commands are discover and mirror" + seeHelp},
      {{"mirror"}, "mirror needs --box ADDRESS[:PORT]" + seeHelp},
      {{"mirror", "--box"}, "--box needs a value"},
      {{"mirror", "--box", "box.local"}, boxForm + "'box.local'"},
      {{"mirror", "--box", "10.0.0"}, boxForm + "'10.0.0'"},
      {{"mirror", "--box", "10.0.0.256"}, boxForm + "'10.0.0.256'"},
      {{"mirror", "--box", "10.0.0.7.1"}, boxForm + "'10.0.0.7.1'"},
      {{"mirror", "--box", "10..0.7"}, boxForm + "'10..0.7'"},
      {{"mirror", "--box", "10.0.0.7:0"}, "the port in --box must be a number from 1 to 65535, not '0'"},
      {{"mirror", "--box", "10.0.0.7:65536"},
       "the port in --box must be a number from 1 to 65535, not '65536'"},
      {{"mirror", "--box", "10.0.0.7:"}, "the port in --box must be a number from 1 to 65535, not ''"},
      {{"mirror", "--box", "10.0.0.7", "--mode", "0"},
       "--mode must be 1 (screen sharing), 2 (real-time video) or 3 (performance), not '0'"},
      {{"mirror", "--box", "10.0.0.7", "--mode", "4"},
       "--mode must be 1 (screen sharing), 2 (real-time video) or 3 (performance), not '4'"},
      {{"mirror", "--box", "10.0.0.7", "--seconds", "0"},
       "--seconds needs a whole number of seconds from 1 to 1000000000, not '0'"},
      {{"discover", "--seconds", "-3"},
       "--seconds needs a whole number of seconds from 1 to 1000000000, not '-3'"},
      {{"discover", "--seconds", "99999999999999"},
       "--seconds needs a whole number of seconds from 1 to 1000000000, not '99999999999999'"},
      {{"discover", "--seconds", "2s"},
       "--seconds needs a whole number of seconds from 1 to 1000000000, not '2s'"},
      {{"discover", "--probe", "box.local"},
       "--probe needs the IPv4 address of a box, such as 10.0.0.7, not 'box.local'"},
      {{"discover", "--fullscreen"}, "unknown option '--fullscreen' for discover" + seeHelp},
      {{"discover", "--box", "10.0.0.7"}, "unknown option '--box' for discover" + seeHelp},
      {{"mirror", "--box", "10.0.0.7", "--probe", "10.0.0.7"},
       "unknown option '--probe' for mirror" + seeHelp},
      {{"mirror", "--box", "10.0.0.7", "--box", "10.0.0.8"}, "--box is given more than once"},
      {{"mirror", "--box", "10.0.0.7", "now"}, "unexpected argument 'now' for mirror" + seeHelp},
      {{"mirror", "--box", "10.0.0.7", "--fullscreen=yes"}, "--fullscreen takes no value"},
      {{"mirror", "--box", "10.0.0.7", "--pin-file="}, "--pin-file needs a file name"},
      {{"mirror", "--box", "10.0.0.7", "--reconnect=5"}, "--reconnect takes no value"},
      {{"discover", "--reconnect"}, "unknown option '--reconnect' for discover" + seeHelp},
      {{"discover", "--folder"}, "--folder needs a value"},
      {{"discover", "--folder="}, "--folder needs a folder name"},
      {{"--version", "mirror"}, "--version takes no further arguments"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // The first row passes an empty list, so the parser must not reach for a first argument
    // without checking.
    const auto parsed = parseCommandLine(c.arguments);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Other users see every process's arguments: the code must never be given there, and the
// refusal must not repeat it back.
TEST(CommandLine, AnAccessCodeOnTheCommandLineIsRefusedWithoutRepeatingIt) {
  // One text for every spelling. As it is compared in full and does not hold 48151, equality also
  // proves that the code was not repeated.
  const std::string refusal =
      "the access code is never taken from the command line, where other users can see it in "
      "the process list; set LUMO_PIN, give --pin-file FILE, or type it at the prompt";
  // Covers several names for the option, with the value joined or separate, before and after
  // --box. The last row has no command: the message for an unknown command quotes its argument, so
  // the code options have to be recognised before that message is made.
  const std::vector<std::vector<std::string>> cases = {
      {"mirror", "--box", "10.0.0.7", "--pin", "48151"},
      {"mirror", "--pin=48151", "--box", "10.0.0.7"},
      {"mirror", "--box", "10.0.0.7", "--pin-code", "48151"},
      {"mirror", "--box", "10.0.0.7", "--access-code=48151"},
      {"mirror", "--box", "10.0.0.7", "--password", "48151"},
      {"mirror", "--box", "10.0.0.7", "-p", "48151"},
      {"mirror", "--pin"},  // before the missing --box is even looked at
      {"--pin=48151"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto parsed = parseCommandLine(arguments);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, refusal);
  }
  // An unknown option with a value names only the option.
  const auto typo = parseCommandLine({"mirror", "--box", "10.0.0.7", "--pn=48151"});
  // The name is cut at the equals sign, so --pn=48151 is reported as --pn. A slip in typing --pin
  // would otherwise put the code into the error output.
  EXPECT_EQ(typo.error, "unknown option '--pn' for mirror (see LumoClient --help)");
}

// The plain form is returned on success and an empty string on refusal, so callers can test for
// empty.
TEST(CommandLine, PlainIPv4) {
  // Parts are read as decimal whatever zeros lead them: 001 becomes 1 and 020 becomes 20, where an
  // octal reading would give 16.
  EXPECT_EQ(lumoclient::plainIPv4("192.168.001.020"), "192.168.1.20");
  EXPECT_EQ(lumoclient::plainIPv4("0.0.0.0"), "0.0.0.0");
  // Among these, 1.2.3.0004 is refused for its four digits although its value is in range; up to
  // three digits are allowed, as in 001 above. Blanks, signs, ports and a missing or extra part
  // are refused too.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", ".1.2.3", "1.2.3.4 ", "1.2.3.-4", "1.2.3.0004",
                          "256.1.1.1", "1.2.3.4:80", "a.b.c.d"}) {
    EXPECT_EQ(lumoclient::plainIPv4(bad), "") << bad;
  }
}

// The help is where scripts learn what the exit status means: it lists every code.
TEST(CommandLine, HelpListsEveryExitCode) {
  const std::string help = lumoclient::helpText();
  // The list is kept by hand, so a new exit code has to be added here before the test can miss it
  // in the help.
  for (int code : {lumoclient::kExitStopped, lumoclient::kExitFailed, lumoclient::kExitUsage,
                   lumoclient::kExitConnectFailed, lumoclient::kExitAccessRefused,
                   lumoclient::kExitCallRefused, lumoclient::kExitBoxEnded,
                   lumoclient::kExitConnectionLost, lumoclient::kExitConfiguration,
                   lumoclient::kExitForced}) {
    // Looks for the number at the start of a line, after two blanks and with a blank behind it.
    // For a code 4 neither 14 nor 40 would match, nor a 4 in the running text.
    EXPECT_NE(help.find("\n  " + std::to_string(code) + " "), std::string::npos) << code;
  }
  EXPECT_NE(help.find("LUMO_PIN"), std::string::npos);
  // Ties the help text to the default port that the accepted rows above expect from the parser.
  EXPECT_NE(help.find("default port 8088"), std::string::npos);
}

}  // namespace
