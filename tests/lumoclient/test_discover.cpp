// LumoClient discover against a scripted conductor, and how a box's answer is shown.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ClientNotify.h"
#include "DiscoverCommand.h"
#include "ExitCodes.h"
#include "FakeConductor.h"
#include "UserTexts.h"

namespace {

using lumoclient_test::FakeConductor;
using lumoclient_test::FakeLibrary;
using lumoclient_test::makeAnswer;

constexpr std::uint32_t packVersion(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
  return ((p1 << 8 | p2) << 16) | p3;
}

class DiscoverTest : public ::testing::Test {
 protected:
  // Runs discover; the fake asks for a stop once its answers are delivered, so the run does
  // not wait out its seconds.
  int run(lumoclient::DiscoverOptions options, bool stopAfterAnswers = true) {
    if (stopAfterAnswers) {
      library_.script.afterDetect = [this](FakeConductor& fake) {
        fake.onCallbackThread([this](ConductorNotify&) { events_.requestStop(); });
      };
    }
    lumoclient::Output output(out_, err_);
    return lumoclient::runDiscover(options, library_.factory(), events_, output);
  }

  FakeLibrary library_;
  lumoclient::RunEvents events_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DiscoverTest, EachBoxIsListedOnceWhateverTimesItAnswers) {
  const ServerInfo hall = makeAnswer("192.168.1.30", 8088, "Hall", packVersion(1, 2, 3), "LB-1");
  const ServerInfo lab = makeAnswer("10.0.0.5", 9000, "Lab", packVersion(2, 0, 17), "LB-2");
  library_.script.answers = {hall, hall, lab, hall, lab};
  EXPECT_EQ(run({}), lumoclient::kExitStopped);
  EXPECT_EQ(out_.str(),
            "box \"Hall\" at 192.168.1.30:8088, version 1.2.3, ident \"LB-1\"\n"
            "box \"Lab\" at 10.0.0.5:9000, version 2.0.17, ident \"LB-2\"\n"
            "2 boxes answered\n");
  EXPECT_EQ(library_.record->joined(), "startServerDetecting,stopServerDetecting,delete");
}

TEST_F(DiscoverTest, AProbeAsksTheOneBoxInsteadOfBroadcasting) {
  library_.script.answers = {makeAnswer("10.0.0.9", 8088, "Desk", packVersion(1, 0, 0), "x")};
  lumoclient::DiscoverOptions options;
  options.probeAddress = "10.0.0.9";
  EXPECT_EQ(run(options), lumoclient::kExitStopped);
  EXPECT_EQ(out_.str(), "box \"Desk\" at 10.0.0.9:8088, version 1.0.0, ident \"x\"\n"
                        "1 box answered\n");
  EXPECT_EQ(library_.record->joined(), "probeServer 10.0.0.9,stopServerDetecting,delete");
}

// A script asking whether a box is there hears it from the exit status.
TEST_F(DiscoverTest, SilenceIsReportedAfterTheSecondsAskedAndEndsWithNoBoxAnswered) {
  lumoclient::DiscoverOptions options;
  options.seconds = 1;
  options.probeAddress = "10.0.0.9";
  EXPECT_EQ(run(options, false), lumoclient::kExitNoBoxAnswered);
  EXPECT_EQ(out_.str(), "box 10.0.0.9 did not answer within 1 second\n");

  out_.str("");
  library_.record = std::make_shared<lumoclient_test::FakeRecord>();
  options.probeAddress.clear();
  EXPECT_EQ(run(options, false), lumoclient::kExitNoBoxAnswered);
  EXPECT_EQ(out_.str(), "no box answered within 1 second\n");
  EXPECT_EQ(library_.record->joined(), "startServerDetecting,stopServerDetecting,delete");
}

TEST_F(DiscoverTest, AProbeThatCannotBeSentIsAFailureThatStillWindsDown) {
  library_.script.detectResult = 101;  // ENETUNREACH: no route for the broadcast
  EXPECT_EQ(run({}, false), lumoclient::kExitFailed);
  EXPECT_EQ(err_.str(),
            "LumoClient: cannot send the discovery probe: Network is unreachable (error 101)\n");
  EXPECT_EQ(library_.record->joined(), "startServerDetecting,stopServerDetecting,delete");

  err_.str("");
  library_.record = std::make_shared<lumoclient_test::FakeRecord>();
  library_.script.probeResult = 9;  // EBADF: discovery already stopped
  lumoclient::DiscoverOptions options;
  options.probeAddress = "10.0.0.9";
  EXPECT_EQ(run(options, false), lumoclient::kExitFailed);
  EXPECT_EQ(err_.str(),
            "LumoClient: cannot send the probe to 10.0.0.9: Bad file descriptor (error 9)\n");
}

// Anyone on the network can answer a probe: a flood of forged boxes is cut off.
TEST(ClientNotify, ListsAtMostSoManyBoxes) {
  lumoclient::RunEvents events;
  lumoclient::ClientNotify notify(events);
  for (unsigned i = 0; i < lumoclient::kMostBoxes + 50; ++i) {
    const ServerInfo box = makeAnswer("10.0.0.1", static_cast<unsigned short>(1000 + i), "b", 0, "");
    notify.onServerDetected(&box);
  }
  events.requestStop();
  std::size_t listed = 0;
  for (auto event = events.next(); event.kind != lumoclient::RunEvent::Kind::StopRequested;
       event = events.next()) {
    ++listed;
  }
  EXPECT_EQ(listed, lumoclient::kMostBoxes);
  EXPECT_TRUE(notify.boxesLeftOut());
}

TEST(BoxText, VersionsDecodeToTheirThreeNumbers) {
  EXPECT_EQ(lumoclient::versionText(packVersion(1, 2, 3)), "1.2.3");
  EXPECT_EQ(lumoclient::versionText(packVersion(10, 20, 300)), "10.20.300");
  EXPECT_EQ(lumoclient::versionText(packVersion(255, 255, 65535)), "255.255.65535");
  EXPECT_EQ(lumoclient::versionText(0), "0.0.0");
}

// Names and idents come from the network: nothing in them may steer the terminal.
TEST(BoxText, NetworkTextCannotSteerTheTerminal) {
  struct Case {
    std::string field;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Meeting room 2", "\"Meeting room 2\""},
      {"B\xC3\xBCro", "\"B\xC3\xBCro\""},                  // UTF-8 stays readable
      {"\x1B[2J\x1B]0;owned\x07", "\"\\x1B[2J\\x1B]0;owned\\x07\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\xC2\x9B" "31m", "\"x\\xC2\\x9B31m\""},          // C1 control (CSI) in UTF-8
      {"\xC0\xAF", "\"\\xC0\\xAF\""},                     // overlong
      {"\xE2\x82", "\"\\xE2\\x82\""},                     // cut short
      {"tab\there\nnew", "\"tab\\x09here\\x0Anew\""},
      {"\x7F", "\"\\x7F\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumoclient::quotedText(c.field.c_str(), c.field.size() + 1), c.shown)
        << ::testing::PrintToString(c.field);
  }
  // A field without its NUL is read up to its capacity, not beyond.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(lumoclient::quotedText(unterminated, sizeof unterminated), "\"abcd\"");
}

TEST(BoxText, OneLinePerBox) {
  ServerInfo box = makeAnswer("10.0.0.7", 8088, std::string(37, 'N'), packVersion(3, 1, 4), "");
  EXPECT_EQ(lumoclient::boxLine(box), "box \"" + std::string(37, 'N') +
                                          "\" at 10.0.0.7:8088, version 3.1.4, ident \"\"");
}

}  // namespace
