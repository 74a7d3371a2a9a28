// LumoClient mirror against a scripted conductor: what the user reads, the exit code, and
// that the conductor is always wound down in order (stream, discovery, deletion), never from
// its own callback thread.
#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ExitCodes.h"
#include "FakeConductor.h"
#include "LumoClient.h"
#include "MirrorCommand.h"
#include "ReconnectPause.h"
#include "ResultCodes.h"
#include "UserTexts.h"

namespace {

using lumoclient_test::FakeConductor;
using lumoclient_test::FakeLibrary;

// Reaches the run through LUMO_PIN in run() or directly as a runMirror argument. TearDown searches
// both output streams for this digit string, so a test's expected text must not contain it, or the
// fixture itself fails.
constexpr char kCode[] = "90210";  // distinctive, so that any echo of it shows

// SetUp writes these sections so that a run passes the profile check unless a test replaces the
// file. The cases below tie the sections to the modes: 1 reads Screensharing, 2 RealtimeVideo, 3
// Performance.
constexpr char kShippedProfiles[] =
    "[Screensharing]\nframerate=10\npreset=superfast\nrf=16\nmaxbitrate=2048\nwidth=0\nheight=0\n"
    "[RealtimeVideo]\nframerate=25\npreset=superfast\nrf=23\nmaxbitrate=5120\nwidth=0\nheight=0\n"
    "[Performance]\nframerate=60\npreset=superfast\nrf=23\nmaxbitrate=10240\nwidth=0\nheight=0\n";

// Splits with getline, which drops the line ends and adds no empty element for a final newline.
// That makes back() the last line printed; empty text gives an empty vector, on which back() must
// not be called.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own folder with a profile file, a scripted library and captured streams.
// gtest builds a new fixture object per test, but a test that loops over cases shares one, so such
// loops reset the library, the record or the streams themselves.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumo-ini-XXXXXX";
    // A fatal assertion returns from SetUp here, so folder_ is assigned only when the directory
    // really exists.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    writeProfiles(kShippedProfiles);
  }
  // Opening the stream truncates the old file, and the temporary is destroyed at the end of the
  // statement. The content is therefore flushed and closed before a run reads it.
  void writeProfiles(const std::string& content) {
    std::ofstream(folder_ + "/LumoClient.ini") << content;
  }
  // For tests that call runMirror directly: points it at the same folder that run() passes as
  // fixedFolder, leaving the other settings at their defaults for the test to change.
  lumoclient::MirrorSurroundings inFolder() const {
    lumoclient::MirrorSurroundings surroundings;
    surroundings.folder = folder_;
    return surroundings;
  }

  // Goes through runClient, so argument parsing, the access code lookup and the profile check are
  // exercised as well. Tests that must post into the mailbox call runMirror themselves, with a
  // RunEvents they own.
  int run(std::vector<std::string> arguments) {
    lumoclient::ClientHost host;
    host.createConductor = library_.factory();
    host.fixedFolder = folder_;
    // Answers for LUMO_PIN alone and gives null for other names. The std::string makes this a
    // comparison of text; == on two char pointers would compare addresses.
    host.accessCodes.environment = [](const char* name) -> const char* {
      return std::string(name) == "LUMO_PIN" ? kCode : nullptr;
    };
    host.out = &out_;
    host.err = &err_;
    arguments.insert(arguments.begin(), "mirror");
    return lumoclient::runClient(arguments, host);
  }

  // Runs after every test, so the two rules checked here hold for failing runs too: no conductor
  // call comes from the callback thread, and the access code is not echoed on either stream.
  void TearDown() override {
    std::system(("rm -rf " + folder_).c_str());
    EXPECT_TRUE(library_.record->wrongThreadCalls().empty())
        << "called on the callback thread: "
        << ::testing::PrintToString(library_.record->wrongThreadCalls());
    EXPECT_EQ((out_.str() + err_.str()).find(kCode), std::string::npos) << "the code was printed";
  }

  // Takes the script before a run and holds the record after it. The record is still readable once
  // the conductor is gone, which is why "delete" can be checked as its last entry.
  FakeLibrary library_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::string folder_;
};

// One row of the table below: what the scripted library returns or reports, and the exit code,
// message and call order that must follow. A nonzero connectResult means startMirror is not
// reached, so startResult plays no part in that row.
struct Outcome {
  const char* what;
  int connectResult;
  int startResult;
  std::vector<int> endsAfterStart;  // onMirrorEnd reasons sent once streaming
  int exitCode;
  const char* lastLine;  // "ended: ..." last on stdout, else the error on stderr
  const char* calls;
};

TEST_F(MirrorTest, EachWayARunEndsHasItsMessageAndExitCode) {
  // stopMirror is expected even though no stream was started: the wind-down is the same three
  // calls whatever point the run reached.
  const char* loginOnly = "setMirrorMode 1,connectServer 10.0.0.7 8088,stopMirror,"
                          "stopServerDetecting,delete";
  // Also right for rows where startMirror itself fails, because the record shows that the call was
  // made, not that it succeeded.
  const char* streamed = "setMirrorMode 1,connectServer 10.0.0.7 8088,startMirror,stopMirror,"
                         "stopServerDetecting,delete";
  // The same library code can mean different things by phase. kConnectionClosed gives
  // kExitConnectFailed during the login but kExitConnectionLost from startMirror or onMirrorEnd;
  // kFailed likewise moves from "no call could be prepared" to "no session or call".
  const std::vector<Outcome> outcomes = {
      {"connection refused at once", cm::kConnectionClosed, 0, {},
       lumoclient::kExitConnectFailed, "box 10.0.0.7:8088 refused or closed the connection",
       loginOnly},
      {"access code refused", 5, 0, {}, lumoclient::kExitAccessRefused,
       "the box refused the access code; check the code shown on the TV and try again (code 5)",
       loginOnly},
      {"login refused with a text", cm::kLoginRefusedText, 0, {}, lumoclient::kExitAccessRefused,
       "the box refused the access code; check the code shown on the TV and try again (code -9)",
       loginOnly},
      {"logged in without a call", cm::kFailed, 0, {}, lumoclient::kExitConnectFailed,
       "logged in to box 10.0.0.7:8088, but no call could be prepared (-1)", loginOnly},
      {"undecodable login answer", cm::kUndecodable, 0, {}, lumoclient::kExitConnectFailed,
       "the login to box 10.0.0.7:8088 failed: the box sent a message that does not decode (-11)",
       loginOnly},
      // A refused setup also reaches onMirrorEnd; the run reports it once.
      {"call refused", 0, 7, {7}, lumoclient::kExitCallRefused, "the box refused the call (code 7)",
       streamed},
      {"connection lost during the setup", 0, cm::kConnectionClosed, {},
       lumoclient::kExitConnectionLost, "the connection to the box was lost", streamed},
      {"session gone before the setup", 0, cm::kFailed, {}, lumoclient::kExitConnectionLost,
       "the call could not be started: no session or call with the box (-1)", streamed},
      {"box hangs up", 0, 0, {cm::kBoxHungUp}, lumoclient::kExitBoxEnded,
       "ended: the box ended the call (reason 2)", streamed},
      {"connection lost while streaming", 0, 0, {cm::kConnectionClosed},
       lumoclient::kExitConnectionLost, "ended: the connection to the box was lost", streamed},
      {"bad message while streaming", 0, 0, {cm::kUndecodable}, lumoclient::kExitConnectionLost,
       "ended: the call ended: the box sent a message that does not decode (-11)", streamed},
      {"only the first end counts", 0, 0, {cm::kBoxHungUp, cm::kConnectionClosed},
       lumoclient::kExitBoxEnded, "ended: the box ended the call (reason 2)", streamed},
  };
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.what);
    // A new library drops the previous row's script and record. Without it, the call list would
    // grow from row to row and the exact comparison below would fail.
    library_ = FakeLibrary();
    out_.str("");
    err_.str("");
    library_.script.connectResult = outcome.connectResult;
    library_.script.startResult = outcome.startResult;
    const std::vector<int> ends = outcome.endsAfterStart;
    // Delivers the row's reasons in order on the callback thread. With {kBoxHungUp,
    // kConnectionClosed} both are sent, and the run must report the first.
    library_.script.afterStart = [ends](FakeConductor& fake) {
      for (int reason : ends) {
        fake.onCallbackThread([reason](ConductorNotify& notify) { notify.onMirrorEnd(reason); });
      }
    };

    // No port or mode is given, so the call lists also pin the defaults: port 8088 and mode 1.
    EXPECT_EQ(run({"--box", "10.0.0.7"}), outcome.exitCode);
    // The end of a stream is a state line; a failure before it is an error.
    const std::string expected = outcome.lastLine;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    if (expected.rfind("ended: ", 0) == 0) {
      EXPECT_EQ(linesOf(out_.str()).back(), expected);
      EXPECT_EQ(err_.str(), "");
    } else {
      // Compares all of stderr, so a failure told twice fails here. This is what catches a refused
      // setup being reported once from startMirror's result and again from onMirrorEnd.
      EXPECT_EQ(err_.str(), "LumoClient: " + expected + "\n");
    }
    EXPECT_EQ(library_.record->joined(), outcome.calls);
    // The joined call list shows address and port but no code, so the code that reached the login
    // is checked separately.
    EXPECT_EQ(library_.record->accessCode(), kCode);
  }
}

// The library waits 3 seconds for a box that does not answer, as the fake does here.
TEST_F(MirrorTest, ABoxThatDoesNotAnswerIsToldAfterTheConnectLimit) {
  // This is the same result as in the "refused at once" row above. Only the time spent tells the
  // two apart: a quick failure reads as refused or closed, one that took the whole connect limit
  // as no answer.
  library_.script.connectResult = cm::kConnectionClosed;
  library_.script.afterConnect = [](FakeConductor&) {
    std::this_thread::sleep_for(lumoclient::kConnectLimit);
  };
  EXPECT_EQ(run({"--box", "10.0.0.7"}), lumoclient::kExitConnectFailed);
  EXPECT_EQ(err_.str(), "LumoClient: box 10.0.0.7:8088 did not answer within 3 seconds\n");
}

TEST_F(MirrorTest, TheStateIsShownLineByLineAsItChanges) {
  // The three notifications are sent from one callback, so they keep their order. They are issued
  // from the start hook, before the run has necessarily asked for full screen, yet the lines below
  // must show the request first.
  library_.script.afterStart = [](FakeConductor& fake) {
    fake.onCallbackThread([](ConductorNotify& notify) {
      notify.onFullscreenChange(true);
      notify.onFullscreenChange(false);
      notify.onMirrorEnd(cm::kBoxHungUp);
    });
  };
  // Port 9000 and mode 2 both differ from the defaults, so seeing them in the output and in the
  // call list proves that the options were passed on.
  EXPECT_EQ(run({"--box", "10.0.0.7:9000", "--mode", "2", "--fullscreen"}),
            lumoclient::kExitBoxEnded);
  EXPECT_EQ(linesOf(out_.str()), (std::vector<std::string>{
                                     "connecting to box 10.0.0.7:9000",
                                     "logged in to box 10.0.0.7:9000",
                                     "streaming to box 10.0.0.7:9000 in mode 2 (real-time video)",
                                     "full screen requested",
                                     "full screen on",
                                     "full screen off",
                                     "ended: the box ended the call (reason 2)",
                                 }));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(library_.record->joined(),
            "setMirrorMode 2,connectServer 10.0.0.7 9000,startMirror,requestFullscreen,"
            "stopMirror,stopServerDetecting,delete");
}

TEST_F(MirrorTest, AFullScreenRequestThatFailsIsAWarningAndTheStreamGoesOn) {
  // kFailed returned by startMirror ends the run with kExitConnectionLost; the same code from the
  // full-screen request must leave the stream alone and give just a warning with the same
  // explanation.
  library_.script.fullscreenResult = cm::kFailed;
  library_.script.afterStart = [](FakeConductor& fake) {
    // The hang-up is what ends this run. No time limit is set, so without it the mirror would go
    // on streaming.
    fake.onCallbackThread([](ConductorNotify& notify) { notify.onMirrorEnd(cm::kBoxHungUp); });
  };
  EXPECT_EQ(run({"--box", "10.0.0.7", "--fullscreen"}), lumoclient::kExitBoxEnded);
  EXPECT_EQ(err_.str(),
            "LumoClient: warning: could not ask the box for full screen: no session or call with "
            "the box (-1)\n");
}

// Nothing is scripted to end the stream, so the time limit alone must do it and the test takes a
// real second. One second also checks the singular in "1 second".
TEST_F(MirrorTest, RunsForTheSecondsAskedThenStopsCleanly) {
  EXPECT_EQ(run({"--box", "10.0.0.7", "--seconds", "1"}), lumoclient::kExitStopped);
  EXPECT_EQ(linesOf(out_.str()).back(), "ended: stopped after 1 second");
  EXPECT_EQ(library_.record->joined(),
            "setMirrorMode 1,connectServer 10.0.0.7 8088,startMirror,stopMirror,"
            "stopServerDetecting,delete");
}

// The stop request comes as Ctrl-C does: from another thread, into the mailbox.
TEST_F(MirrorTest, AStopRequestStopsTheMirrorBeforeTheConductorIsDeleted) {
  // Declared by the test and not inside run(), so that the hook can post into the very mailbox
  // that runMirror reads.
  lumoclient::RunEvents events;
  library_.script.afterStart = [&events](FakeConductor&) {
    // The join completes the request before the hook returns, so the stop is already in the
    // mailbox and the thread cannot outlive the events it refers to.
    std::thread([&events] { events.requestStop(); }).join();
  };
  lumoclient::MirrorOptions options;
  options.boxIp = "10.0.0.7";
  lumoclient::Output output(out_, err_);
  EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, inFolder()),
            lumoclient::kExitStopped);
  EXPECT_EQ(linesOf(out_.str()).back(), "ended: stopped by the user");
  EXPECT_EQ(library_.record->joined(),
            "setMirrorMode 1,connectServer 10.0.0.7 8088,startMirror,stopMirror,"
            "stopServerDetecting,delete");
}

TEST_F(MirrorTest, AStopDuringTheLoginStartsNoStream) {
  lumoclient::RunEvents events;
  // The stop arrives while the login is under way, and the login still succeeds. The run reports
  // the login, then sees the stop before going on to the stream, so startMirror is missing from
  // the call list.
  library_.script.afterConnect = [&events](FakeConductor&) { events.requestStop(); };
  lumoclient::MirrorOptions options;
  options.boxIp = "10.0.0.7";
  lumoclient::Output output(out_, err_);
  EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, inFolder()),
            lumoclient::kExitStopped);
  EXPECT_EQ(linesOf(out_.str()),
            (std::vector<std::string>{"connecting to box 10.0.0.7:8088",
                                      "logged in to box 10.0.0.7:8088",
                                      "ended: stopped by the user"}));
  EXPECT_EQ(library_.record->joined(),
            "setMirrorMode 1,connectServer 10.0.0.7 8088,stopMirror,stopServerDetecting,delete");
}

// The folder holds a good profile and any environment lookup answers "1", so neither the profile
// nor the access code can end the run first. The null conductor is the one thing left to fail.
TEST_F(MirrorTest, NoConductorNoRun) {
  lumoclient::ClientHost host;
  host.createConductor = [](ConductorNotify*) -> ConductorIntf* { return nullptr; };
  host.fixedFolder = folder_;
  host.accessCodes.environment = [](const char*) -> const char* { return "1"; };
  host.out = &out_;
  host.err = &err_;
  EXPECT_EQ(lumoclient::runClient({"mirror", "--box", "10.0.0.7"}, host), lumoclient::kExitFailed);
  EXPECT_EQ(err_.str(), "LumoClient: cannot create the control library\n");
}

// A missing code counts as a usage error and is found before the factory is used: the record stays
// empty, without even the "delete" that other failed runs leave.
TEST_F(MirrorTest, WithoutAnAccessCodeNothingIsCreated) {
  lumoclient::ClientHost host;
  host.createConductor = library_.factory();
  host.accessCodes.environment = [](const char*) -> const char* { return nullptr; };
  host.out = &out_;
  host.err = &err_;
  EXPECT_EQ(lumoclient::runClient({"mirror", "--box", "10.0.0.7"}, host), lumoclient::kExitUsage);
  EXPECT_EQ(err_.str(),
            "LumoClient: no access code: set LUMO_PIN, give --pin-file FILE, or run LumoClient "
            "on a terminal to type it\n");
  EXPECT_TRUE(library_.record->calls().empty());
}

// setMirrorMode lets the INI reader's exceptions through. The fake reads a real file with the
// real reader, so the exceptions are the ones the library passes on.
// A profile the host cannot use is refused before the library is made or anything is sent,
// in words that name the file, its folder, the key and what it may hold.
TEST_F(MirrorTest, AnUnusableProfileEndsTheRunBeforeTheLibraryIsMade) {
  // A file content, the mode to run and the problem text that must follow the fixed beginning of
  // the message. The mode decides which section is checked, so a file with just [Screensharing]
  // fails in mode 2.
  struct Case {
    const char* content;  // null: no file
    int mode;
    const char* problem;
  };
  const std::string good = "preset=superfast\nrf=23\nmaxbitrate=5120\nwidth=0\nheight=0\n";
  // The numbers sit around the limits: rf=52 and height=8193 are one above the highest allowed.
  // width=4294967296 is 2 to the 32nd, which would wrap to 0 in 32 bits and pass as "the screen's
  // own"; it must be refused with its digits shown. Several files stop right after the bad key,
  // and the message still names that key and not the ones that are absent after it.
  const std::vector<Case> cases = {
      {nullptr, 1, "cannot open file"},
      {"[Screensharing\nframerate=10\n", 1, "line 1: unmatched '['"},
      {"[Screensharing]\nframerate=10\n", 2, "there is no section [RealtimeVideo]"},
      {"[RealtimeVideo]\nrf=23\npreset=fast\n", 2, "[RealtimeVideo] has no framerate"},
      {"[Performance]\nframerate=60\npreset=Fast\n", 3,
       "[Performance] preset=Fast is not a preset name; the names are ultrafast, superfast, "
       "veryfast, faster, fast, medium, slow, slower, veryslow, placebo (in small letters)"},
      {"[Performance]\nframerate=sixty\npreset=fast\n", 3,
       "[Performance] framerate=sixty: the frame rate must be a whole number from 1 to 240"},
      {"[Performance]\nframerate=-1\npreset=fast\n", 3,
       "[Performance] framerate=-1: the frame rate must be a whole number from 1 to 240"},
      {"[Performance]\nframerate=100000\npreset=fast\n", 3,
       "[Performance] framerate=100000: the frame rate must be a whole number from 1 to 240"},
      {"[Performance]\nframerate=0\npreset=fast\n", 3,
       "[Performance] framerate=0: the frame rate must be a whole number from 1 to 240"},
      {"[Screensharing]\nframerate=10\npreset=fast\nrf=23\nmaxbitrate=-5\n", 1,
       "[Screensharing] maxbitrate=-5: the maximum bit rate in kbit/s must be a whole number "
       "from 100 to 1000000"},
      {"[Screensharing]\nframerate=10\npreset=fast\nrf=52\n", 1,
       "[Screensharing] rf=52: the quality factor rf must be a whole number from 0 to 51"},
      {"[Screensharing]\nframerate=10\npreset=fast\nrf=23\nmaxbitrate=2048\nwidth=-5\n", 1,
       "[Screensharing] width=-5: the width must be a whole number from 16 to 8192, or 0 for "
       "the screen's own"},
      {"[Screensharing]\nframerate=10\npreset=fast\nrf=23\nmaxbitrate=2048\nwidth=4294967296\n",
       1,
       "[Screensharing] width=4294967296: the width must be a whole number from 16 to 8192, or "
       "0 for the screen's own"},
      {"[Screensharing]\nframerate=10\npreset=fast\nrf=23\nmaxbitrate=2048\nwidth=1280\n"
       "height=8193\n",
       1,
       "[Screensharing] height=8193: the height must be a whole number from 16 to 8192, or 0 "
       "for the screen's own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    // A new record for each case, so that the empty call list checked below speaks for this case
    // alone.
    library_.record = std::make_shared<lumoclient_test::FakeRecord>();
    err_.str("");
    // Clears away the file left by SetUp or the previous case. A case with null content writes
    // nothing in its place, which produces "cannot open file".
    std::remove((folder_ + "/LumoClient.ini").c_str());
    if (c.content != nullptr) writeProfiles(c.content);
    EXPECT_EQ(run({"--box", "10.0.0.7", "--mode", std::to_string(c.mode)}),
              lumoclient::kExitConfiguration);
    EXPECT_EQ(err_.str(), "LumoClient: cannot use the stream profile in LumoClient.ini in " +
                              folder_ + ": " + c.problem + "\n");
    // An empty record means no setMirrorMode and no "delete" either: the profile was refused
    // before there was a conductor to wind down.
    EXPECT_EQ(library_.record->joined(), "");
  }
  // Edges that are fine.
  writeProfiles("[Screensharing]\nframerate=240\npreset=placebo\nrf=0\nmaxbitrate=1000000\n"
                "width=8192\nheight=16\n");
  // The refused cases needed no script because they ended before the library was used. This run
  // does stream, so it needs a hang-up to finish.
  library_.script.afterStart = [](FakeConductor& fake) {
    fake.onCallbackThread([](ConductorNotify& notify) { notify.onMirrorEnd(cm::kBoxHungUp); });
  };
  err_.str("");
  // Frame rate 240, rf 0, bit rate 1000000, width 8192 and height 16 are themselves allowed.
  // Ending with kExitBoxEnded shows that the run got past the check and into the stream.
  EXPECT_EQ(run({"--box", "10.0.0.7"}), lumoclient::kExitBoxEnded);
  EXPECT_EQ(err_.str(), "");
}

// The library reads the file again for itself; what it throws is told the same way.
TEST_F(MirrorTest, AProfileTheLibraryCannotReadEndsTheRunBeforeTheLogin) {
  // Holds a function that throws and not an exception object, so that each exception is thrown
  // with its own type. Kept as a common base class, it would be sliced and a handler for the
  // specific type would not match.
  struct Case {
    std::function<void()> thrown;
    const char* error;
  };
  namespace pt = boost::property_tree;
  // The run is in mode 1 in all three cases. The missing key is therefore named from the
  // exception's own path, RealtimeVideo.framerate, while bad data carries just the value 'sixty',
  // and the section [Screensharing] in its message has to come from the mode.
  const std::vector<Case> cases = {
      {[] { throw pt::ini_parser_error("cannot open file", "LumoClient.ini", 0); },
       "cannot open file"},
      {[] { throw pt::ptree_bad_path("No such node", pt::ptree::path_type("RealtimeVideo.framerate")); },
       "the key RealtimeVideo.framerate is missing"},
      {[] { throw pt::ptree_bad_data("conversion failed", std::string("sixty")); },
       "a value in section [Screensharing] is not a number: 'sixty'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    library_.record = std::make_shared<lumoclient_test::FakeRecord>();
    err_.str("");
    // The file on disk is still the good one from SetUp, so the host's own check passes and the
    // exception comes out of setMirrorMode, after the conductor was created.
    library_.script.onSetMirrorMode = [&c](int) { c.thrown(); };
    EXPECT_EQ(run({"--box", "10.0.0.7"}), lumoclient::kExitConfiguration);
    EXPECT_EQ(err_.str(), "LumoClient: cannot read the stream profiles from LumoClient.ini in " +
                              folder_ + ": " + c.error + "\n");
    // The failed setMirrorMode is followed by the full wind-down, with no connectServer: an
    // exception must not skip stopping and deleting the conductor.
    EXPECT_EQ(library_.record->joined(), "setMirrorMode 1,stopMirror,stopServerDetecting,delete");
  }
}

// The schedule of pauses between tries, shared by the command line and the window: doubled
// after each failed try up to the longest; odd bounds never make it shrink or spin.
TEST(ReconnectPauseTest, PausesDoubleUpToTheLongestAndStartOverWhenTheBoxIsBack) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* what;
    ms first;
    ms longest;
    std::vector<long long> pauses;  // the first seven, in milliseconds
  };
  // With the defaults, 16000 doubles to 32000 and is held at 30000. A longest below the first
  // leaves the pause at the first, 50. A first pause of 0 is raised to 1 ms, so that tries cannot
  // follow one another without a wait; then 2 doubles to 4 and is held at 3.
  const std::vector<Case> cases = {
      {"the defaults", lumoclient::ReconnectPause::kFirst, lumoclient::ReconnectPause::kLongest,
       {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      {"longest reached exactly", ms(10), ms(40), {10, 20, 40, 40, 40, 40, 40}},
      {"longest shorter than the first", ms(50), ms(20), {50, 50, 50, 50, 50, 50, 50}},
      {"no first pause", ms(0), ms(3), {1, 2, 3, 3, 3, 3, 3}},
      {"a longest near the end of the range", ms(1), ms::max(),
       {1, 2, 4, 8, 16, 32, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumoclient::ReconnectPause pause(c.first, c.longest);
    std::vector<long long> seen;
    // Reads the pause before growing it, so the first element is the pause before any failed try.
    for (int i = 0; i < 7; ++i, pause.grow()) seen.push_back(pause.current().count());
    EXPECT_EQ(seen, c.pauses);
    // After seven steps of growth, reset must lead back to the first pause actually used, which is
    // 1 and not 0 in the row without a first pause.
    pause.reset();
    EXPECT_EQ(pause.current().count(), c.pauses.front());
  }
  // Doubling for ever stays at the longest instead of overflowing.
  lumoclient::ReconnectPause pause(ms(1), ms::max());
  // Starting at 1 ms, 63 doublings already exceed a signed 64-bit count, so 200 steps go far past
  // the point where plain doubling would overflow.
  for (int i = 0; i < 200; ++i) pause.grow();
  EXPECT_EQ(pause.current(), ms::max());
}

// --reconnect: a lost connection is tried again with pauses that double up to the longest,
// each try and its outcome told, and the stream goes on when the box is back.
TEST_F(MirrorTest, ALostConnectionIsTriedAgainWithGrowingPausesUntilTheBoxIsBack) {
  lumoclient::RunEvents events;
  // Results for the connects after the first login, used one per try: three failures, then
  // success. Together with that login they account for the five connectServer calls in the record.
  library_.script.laterConnectResults = {cm::kConnectionClosed, cm::kConnectionClosed,
                                         cm::kConnectionClosed, 0};
  // The hook is stored as a copyable function object. A shared counter keeps the count of starts
  // right even if the hook is copied.
  auto starts = std::make_shared<int>(0);
  library_.script.afterStart = [starts](FakeConductor& fake) {
    // The first stream loses its connection; the one after the reconnect is hung up.
    const int reason = ++*starts == 1 ? cm::kConnectionClosed : cm::kBoxHungUp;
    fake.onCallbackThread([reason](ConductorNotify& notify) { notify.onMirrorEnd(reason); });
  };
  lumoclient::MirrorOptions options;
  options.boxIp = "10.0.0.7";
  options.reconnect = true;
  lumoclient::MirrorSurroundings surroundings = inFolder();
  // Gives pauses of 10, 20, 30 and 30 ms: the third would be 40 but is held at the longest. They
  // stay short enough for the test while still showing the growth in the printed seconds.
  surroundings.firstReconnectPause = std::chrono::milliseconds(10);
  surroundings.longestReconnectPause = std::chrono::milliseconds(30);
  lumoclient::Output output(out_, err_);
  EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, surroundings),
            lumoclient::kExitBoxEnded);
  const std::string refused = "box 10.0.0.7:8088 refused or closed the connection";
  // A failed try is a state line on stdout and not an error, since the run is still going; stderr
  // must stay empty. A successful try prints "streaming ... again" without a second "logged in"
  // line.
  EXPECT_EQ(linesOf(out_.str()),
            (std::vector<std::string>{
                "connecting to box 10.0.0.7:8088",
                "logged in to box 10.0.0.7:8088",
                "streaming to box 10.0.0.7:8088 in mode 1 (screen sharing)",
                "the connection to the box was lost",
                "trying box 10.0.0.7:8088 again in 0.01 seconds",
                "reconnecting to box 10.0.0.7:8088 (try 1)",
                "try 1 failed: " + refused,
                "trying box 10.0.0.7:8088 again in 0.02 seconds",
                "reconnecting to box 10.0.0.7:8088 (try 2)",
                "try 2 failed: " + refused,
                "trying box 10.0.0.7:8088 again in 0.03 seconds",
                "reconnecting to box 10.0.0.7:8088 (try 3)",
                "try 3 failed: " + refused,
                "trying box 10.0.0.7:8088 again in 0.03 seconds",
                "reconnecting to box 10.0.0.7:8088 (try 4)",
                "streaming to box 10.0.0.7:8088 again",
                "ended: the box ended the call (reason 2)",
            }));
  EXPECT_EQ(err_.str(), "");
  // The stream that the library stopped after the failed tries is started again.
  EXPECT_EQ(library_.record->joined(),
            "setMirrorMode 1,connectServer 10.0.0.7 8088,startMirror,connectServer 10.0.0.7 8088,"
            "connectServer 10.0.0.7 8088,connectServer 10.0.0.7 8088,connectServer 10.0.0.7 8088,"
            "startMirror,stopMirror,stopServerDetecting,delete");
}

// The two ways out of the reconnect loop other than success: an answer that another try would not
// change, and a stop while waiting.
TEST_F(MirrorTest, ReconnectingEndsOnARefusalOrAStop) {
  struct Case {
    const char* what;
    int laterConnect;
    bool stopDuringThePause;
    int exitCode;
    const char* error;
  };
  // Code 5 ends the run at the first try, even though a closed connection would have led to
  // another. In the second row the stop comes during the pause, before the scripted connect result
  // is needed.
  const std::vector<Case> cases = {
      {"the box no longer takes the code", 5, false, lumoclient::kExitAccessRefused,
       "LumoClient: the box refused the access code; check the code shown on the TV and try again "
       "(code 5)\n"},
      {"the person stops it", cm::kConnectionClosed, true, lumoclient::kExitStopped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    library_ = FakeLibrary();
    out_.str("");
    err_.str("");
    lumoclient::RunEvents events;
    library_.script.laterConnectResults = {c.laterConnect};
    const bool stop = c.stopDuringThePause;
    library_.script.afterStart = [&events, stop](FakeConductor& fake) {
      fake.onCallbackThread(
          [](ConductorNotify& notify) { notify.onMirrorEnd(cm::kConnectionClosed); });
      if (stop) {
        // The lost connection has to be in the mailbox ahead of the stop. In the other order the
        // run would end while streaming, and the pause would not be tested.
        fake.drainCallbacks();
        events.requestStop();
      }
    };
    lumoclient::MirrorOptions options;
    options.boxIp = "10.0.0.7";
    options.reconnect = true;
    lumoclient::MirrorSurroundings surroundings = inFolder();
    // With a pause of a minute, the run can end promptly only if the stop interrupts the wait. The
    // refusal case needs the try itself, so its pause is just 1 ms.
    surroundings.firstReconnectPause = std::chrono::milliseconds(stop ? 60000 : 1);
    lumoclient::Output output(out_, err_);
    EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, surroundings),
              c.exitCode);
    EXPECT_EQ(err_.str(), c.error);
    if (stop) {
      EXPECT_EQ(linesOf(out_.str()).back(), "ended: stopped by the user");
    }
  }
}

// The status line: in place on a terminal (each new figure overwrites the last, any other line
// clears it first), one plain line each time otherwise.
TEST_F(MirrorTest, TheStreamsFiguresAreShownInPlaceOnATerminalAndAsLinesOtherwise) {
  // The text for the statistics set below: 59.94 is cut to one decimal as 59.9, 10240 kbit/s
  // divided by 1000 gives 10.2 Mbit/s, and 7.6 ms rounds to 8.
  const std::string figures = "streaming: 59.9 fps, 10.2 Mbit/s, latency 8 ms, 3 dropped";
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "terminal" : "pipe");
    library_ = FakeLibrary();
    out_.str("");
    lumoclient::RunEvents events;
    int reads = 0;
    lumoclient::MirrorSurroundings surroundings = inFolder();
    // Both intervals are set alike, so the terminal and the pipe case differ in how the line is
    // written and not in how often.
    surroundings.statusEveryInPlace = surroundings.statusEveryPlain = std::chrono::milliseconds(1);
    surroundings.readStatistics = [&events, &reads](MediaPortIntf*, MediaStatistics& statistics) {
      statistics = MediaStatistics{};
      statistics.framesPerSecond = 59.94;
      statistics.bitrateKbps = 10240;
      statistics.latencyMs = 7.6;
      statistics.framesDropped = 3;
      // The end is posted from within the third read, whose figures are still shown before the run
      // handles the event. That fixes the number of status lines at three, whatever the timing.
      if (++reads == 3) {
        lumoclient::RunEvent end;
        end.kind = lumoclient::RunEvent::Kind::MirrorEnded;
        end.reason = cm::kBoxHungUp;
        events.post(end);
      }
      return true;
    };
    lumoclient::MirrorOptions options;
    options.boxIp = "10.0.0.7";
    lumoclient::Output output(out_, err_);
    // The output is a string stream in both cases, so the terminal behaviour has to be chosen by
    // hand.
    output.setStatusInPlace(inPlace);
    EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, surroundings),
              lumoclient::kExitBoxEnded);
    const std::string head =
        "connecting to box 10.0.0.7:8088\nlogged in to box 10.0.0.7:8088\n"
        "streaming to box 10.0.0.7:8088 in mode 1 (screen sharing)\n";
    // A carriage return followed by the terminal sequence that erases to the end of the line, so a
    // shorter text leaves nothing of a longer one behind.
    const std::string clear = "\r\x1b[K";
    // In place, the figures have no newline and are each preceded by the clear sequence; one more
    // clear removes the last figures before the "ended" line. Otherwise no control sequence may
    // appear at all, so that a pipe or log file gets plain lines.
    const std::string expected =
        inPlace ? head + clear + figures + clear + figures + clear + figures + clear +
                      "ended: the box ended the call (reason 2)\n"
                : head + figures + "\n" + figures + "\n" + figures + "\n" +
                      "ended: the box ended the call (reason 2)\n";
    EXPECT_EQ(out_.str(), expected);
  }
}

TEST(StatusLine, ReadsAsAPersonWouldSayIt) {
  struct Case {
    double fps, kbps, latency;
    std::uint64_t dropped;
    const char* line;
  };
  // 9.96 rounds up to 10.0, and 999.4 stays in kbit/s while 1000 is the first value shown in
  // Mbit/s. A latency of 20.5 is an exact tie and goes to the even 20. The last dropped count does
  // not fit in 32 bits, so it shows that the full 64 are printed.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, "streaming: 0.0 fps, 0 kbit/s, latency 0 ms, 0 dropped"},
      {9.96, 999.4, 12.4, 1, "streaming: 10.0 fps, 999 kbit/s, latency 12 ms, 1 dropped"},
      {60, 1000, 20.5, 123456789012, "streaming: 60.0 fps, 1.0 Mbit/s, latency 20 ms, 123456789012 dropped"},
  };
  for (const Case& c : cases) {
    MediaStatistics statistics{};
    statistics.framesPerSecond = c.fps;
    statistics.bitrateKbps = c.kbps;
    statistics.latencyMs = c.latency;
    statistics.framesDropped = c.dropped;
    EXPECT_EQ(lumoclient::statusLine(statistics), c.line);
  }
}

TEST_F(MirrorTest, VersionNamesTheProgramAndTheLoadedLibraries) {
  // Neither a conductor factory nor an access code source is set: asking for the version must work
  // without them.
  lumoclient::ClientHost host;
  host.out = &out_;
  host.err = &err_;
  // Stands in for the lookup of loaded libraries, so the expected text does not depend on the
  // machine. Each entry is printed on its own line, indented by two spaces.
  host.loadedVersions = [] {
    return std::vector<std::string>{"libConductor.so 1.0.0 (/opt/lumo/lib/libConductor.so)"};
  };
  EXPECT_EQ(lumoclient::runClient({"--version"}, host), lumoclient::kExitStopped);
  EXPECT_EQ(out_.str(), "LumoClient " LUMO_VERSION "\n  libConductor.so 1.0.0 (/opt/lumo/lib/libConductor.so)\n");
  EXPECT_EQ(err_.str(), "");
}

}  // namespace

// A screen capture that ends by itself ends the run with its own exit code and says why, in
// words from the media library shown safely.
TEST_F(MirrorTest, AScreenCaptureThatEndsItselfEndsTheRunWithItsOwnCode) {
  struct Case {
    int kind;
    const char* reason;
    int exitCode;
    const char* message;
  };
  // The reason is shown in quotes with control characters escaped: the ESC byte in the last row
  // must come out as the four characters \x1B, so that it cannot clear the user's terminal.
  const Case cases[] = {
      {kCaptureEndRefused, "the screen choice was cancelled", lumoclient::kExitCaptureRefused,
       "ended: the screen cast was refused or cancelled: \"the screen choice was cancelled\"\n"},
      {kCaptureEndNoPortal, "the desktop offers no screen-cast portal", lumoclient::kExitNoScreenCast,
       "ended: this desktop offers no screen cast (no screen-cast portal): \"the desktop offers no "
       "screen-cast portal\"\n"},
      {kCaptureEndStoppedSharing, "bad\x1b[2Jtext", lumoclient::kExitSharingStopped,
       "ended: screen sharing was stopped: \"bad\\x1B[2Jtext\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    library_ = FakeLibrary();
    out_.str("");
    err_.str("");
    lumoclient::RunEvents events;
    int reads = 0;
    lumoclient::MirrorSurroundings surroundings = inFolder();
    // With an hour between status lines none falls due during the test. The second read must
    // therefore come from a check that does not wait for the status line.
    surroundings.statusEveryInPlace = surroundings.statusEveryPlain = std::chrono::hours(1);
    surroundings.readStatistics = [&](MediaPortIntf*, MediaStatistics& statistics) {
      statistics = MediaStatistics{};
      if (++reads >= 2) {  // streaming first, then the capture ends
        statistics.captureEnded = c.kind;
        // snprintf cuts the text to the size of the field and keeps its terminating NUL.
        std::snprintf(statistics.captureEndReason, sizeof statistics.captureEndReason, "%s", c.reason);
      }
      return true;
    };
    lumoclient::MirrorOptions options;
    options.boxIp = "10.0.0.7";
    options.seconds = 30;  // a limit for the test; the capture's end comes well before
    lumoclient::Output output(out_, err_);
    EXPECT_EQ(lumoclient::runMirror(options, kCode, library_.factory(), events, output, surroundings), c.exitCode);
    // Unlike a hang-up by the box, whose "ended" line goes to stdout, this end is expected on
    // stderr. The search allows other text around the message.
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
    EXPECT_EQ(reads, 2) << "the run ends at the first figures that say so";
  }
}
