// Ctrl-C and the termination signal, delivered for real to the whole program run: the first
// stops the stream before the conductor goes, a second ends at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ExitCodes.h"
#include "FakeConductor.h"
#include "LumoClient.h"

namespace {

using lumoclient_test::FakeConductor;
using lumoclient_test::FakeLibrary;

// In the death test's own process: runs "mirror" with the signals caught, then reports the
// calls on stderr and exits with the run's code.
[[noreturn]] void mirrorUntilSignalled(FakeLibrary& library) {
  std::ostringstream out;
  std::ostringstream err;
  lumoclient::ClientHost host;
  host.createConductor = library.factory();
  host.accessCodes.environment = [](const char*) -> const char* { return "1"; };
  host.out = &out;
  host.err = &err;
  host.catchStopSignals = true;
  host.fixedFolder = LUMO_SOURCE_DIR "/conductor";  // the shipped LumoClient.ini
  const int code = lumoclient::runClient({"mirror", "--box", "10.0.0.7"}, host);
  std::fprintf(stderr, "%s\ncalls: %s\n", out.str().c_str(), library.record->joined().c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

class StopSignalsDeathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(StopSignalsDeathTest, TheSignalStopsTheMirrorBeforeTheConductorIsDeleted) {
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        FakeLibrary library;
        // To the process, as the shell sends it; the fake's threads exist by then.
        library.script.afterStart = [signal](FakeConductor&) { kill(getpid(), signal); };
        mirrorUntilSignalled(library);
      },
      ::testing::ExitedWithCode(lumoclient::kExitStopped),
      "ended: stopped by the user\n.*calls: setMirrorMode 1,connectServer 10.0.0.7 8088,"
      "startMirror,stopMirror,stopServerDetecting,delete\n");
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, StopSignalsDeathTest,
                         ::testing::Values(SIGINT, SIGTERM));

TEST(SecondSignalDeathTest, ASecondCtrlCEndsAtOnceWhenStoppingHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeLibrary library;
        library.script.afterStart = [](FakeConductor&) { kill(getpid(), SIGINT); };
        library.script.onStopMirror = [](FakeConductor&) {
          kill(getpid(), SIGINT);
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        };
        mirrorUntilSignalled(library);
      },
      ::testing::ExitedWithCode(lumoclient::kExitForced),
      "LumoClient: ended at once, without stopping cleanly");
}

// A connect attempt holds the main thread for up to the library's limit; Ctrl-C then ends
// the program at once instead of after it.
TEST(ConnectSignalDeathTest, CtrlCDuringTheConnectAttemptEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeLibrary library;
        library.script.connectResult = -6;  // what the library would return after its limit
        library.script.afterConnect = [](FakeConductor&) {
          kill(getpid(), SIGINT);
          std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        mirrorUntilSignalled(library);
      },
      ::testing::ExitedWithCode(lumoclient::kExitForced),
      "LumoClient: stopped while connecting to the box");
}

}  // namespace
