// The trace facility: the prefix every line carries, the log4cxx configuration it honours,
// and that it never fails its caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ScratchFolder.h"
#include "TraceCapture.h"
#include "Trace.h"

namespace cm {
// Gives CM_TRACE a caller that is a member function inside a namespace, so the prefix must show
// the full "cm::Widget::act" and not just "act".
struct Widget {
  void act(int value) { CM_TRACE(4, "value %d", value); }
};
}  // namespace cm

// The empty format leaves only the prefix, so the captured line must still end in "(freeFunction)
// " with its trailing space.
void freeFunction() { CM_TRACE(5, ""); }

namespace {

using testing_support::TraceCapture;

// A file that cannot be opened yields an empty string, not an error. A test that looks for absent
// text therefore needs a second check that something was written.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch folder with a properties file like the shipped one, writing to log.txt there.
class LogFolder : public ::testing::Test {
 protected:
  // The stream closes when it goes out of scope here, so the properties are on disk before a test
  // body hands them to the library. Tests that need other settings append to this file or
  // overwrite it.
  void SetUp() override {
    std::ofstream props(folder_ + "/log.properties");
    props << "log4j.logger.lumo_cm=DEBUG,lumo_cm\n"
          << "log4j.additivity.lumo_cm=false\n"
          << "log4j.appender.lumo_cm=org.apache.log4j.RollingFileAppender\n"
          << "log4j.appender.lumo_cm.File=" << folder_ << "/log.txt\n"
          << "log4j.appender.lumo_cm.Append=true\n"
          << "log4j.appender.lumo_cm.MaxFileSize=5MB\n"
          << "log4j.appender.lumo_cm.MaxBackupIndex=5\n"
          << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
          << "log4j.appender.lumo_cm.layout.ConversionPattern=%d [%-5p] %m%n\n";
  }
  std::string props() const { return folder_ + "/log.properties"; }
  // Reads only the current log.txt, not the numbered backups, so a test relying on it for every
  // line must stay below the 5MB at which the file rolls.
  std::string log() const { return readFile(folder_ + "/log.txt"); }
  testing_support::ScratchFolder scratch_{"lumo-trace"};
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // reads the path from it.
  const std::string folder_ = scratch_.path();
};

TEST(TracePrefix, CarriesFileLineAndQualifiedFunction) {
  TraceCapture capture;
  cm::Widget().act(7);
  freeFunction();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 4);
  // rfind with position 0 can match only at the start, which makes this a starts-with check.
  EXPECT_EQ(lines[0].text.rfind("test_trace:", 0), 0u) << lines[0].text;
  // Comparing from the first space on leaves out whatever follows the colon, so moving code within
  // this file does not break the test.
  EXPECT_EQ(lines[0].text.substr(lines[0].text.find(' ')), " (cm::Widget::act) value 7");
  EXPECT_EQ(lines[1].text.substr(lines[1].text.find(' ')), " (freeFunction) ");
}

TEST_F(LogFolder, LevelsMapToLog4cxxLevelsAndShippedThresholdLetsAllThrough) {
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  trace(2, "failure %d", 2);
  trace(3, "refused %s", "again");
  trace(4, "progress");
  trace(5, "detail");
  trace(6, "bytes %d", 36);
  std::string text = log();
  // The pattern's %-5p pads the level name on the right to five characters, hence "[WARN ]" and
  // "[INFO ]" with a space. Levels 5 and 6 both come out as DEBUG.
  for (const char* expected : {"[ERROR] failure 2", "[WARN ] refused again", "[INFO ] progress",
                               "[DEBUG] detail", "[DEBUG] bytes 36"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST_F(LogFolder, ThresholdFiltersBeforeFormatting) {
  // Repeats a key that SetUp already wrote, and the later value takes effect. The temporary stream
  // closes at the end of this statement, before the library reads the file.
  std::ofstream(props(), std::ios::app) << "log4j.logger.lumo_cm=WARN,lumo_cm\n";
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  trace(4, "hidden");
  trace(2, "shown");
  std::string text = log();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // Shows that the log was written at all; without it, the check for "hidden" would also pass on
  // an empty or absent file.
  EXPECT_NE(text.find("shown"), std::string::npos);
}

// A person at a terminal without a configuration hears of failures, not the whole trace.
TEST_F(LogFolder, MissingOrBrokenFileFallsBackToFailuresOnStandardError) {
  // The empty string marks the second round, in which the fixture's properties file is overwritten
  // with text that configures nothing. The first round names a file that does not exist.
  for (const std::string& config : {folder_ + "/absent.properties", std::string()}) {
    if (config.empty()) std::ofstream(props()) << "this is = not [ a configuration\n";
    const std::string file = config.empty() ? props() : config;
    // The call reports the failure, yet tracing must go on working afterwards through the
    // fallback.
    EXPECT_EQ(logModuleInitByConfigFile(file.c_str(), "lumo_cm"), -1);
    ::testing::internal::CaptureStderr();
    trace(2, "failure to stderr %d", 1);
    trace(3, "refusal kept back");
    trace(4, "progress kept back");
    trace(5, "detail kept back");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] failure to stderr 1"), std::string::npos) << err;
    // The messages at levels 3, 4 and 5 share the words "kept back", so one search covers all
    // three.
    EXPECT_EQ(err.find("kept back"), std::string::npos) << err;
  }
}

TEST_F(LogFolder, OverlongLineIsCutNotOverrun) {
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  std::string huge(20000, 'x');
  TraceCapture capture;
  trace(4, "%s", huge.c_str());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Of the 20000 characters, 4095 remain. The capture gives the exact length, while the search in
  // the log below shows that the same cut line also reached the file.
  EXPECT_EQ(lines[0].text.size(), 4095u);
  EXPECT_NE(log().find(std::string(4095, 'x')), std::string::npos);
}

TEST_F(LogFolder, ConcurrentCallersLoseAndMixNoLine) {
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  constexpr int kThreads = 4, kLines = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) trace(4, "thread %d line %d end", t, i);
    });
  // All writers must be finished before the log is read, or lines still under way would count as
  // lost.
  for (auto& thread : threads) thread.join();
  std::istringstream text(log());
  std::map<int, int> perThread;
  std::string line;
  while (std::getline(text, line)) {
    int t = -1, i = -1;
    auto at = line.find("thread ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "thread %d line %d end", &t, &i), 2) << line;
    // Counts once per line of the file, so two messages run together on one line leave a thread
    // short of 5000, just as a lost one does.
    ++perThread[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines);
}

TEST_F(LogFolder, FileUnderLoadFromSeveralThreadsRollsAsConfiguredAndLosesNoLine) {
  // Small files, enough backups for every line: each thread's lines must all be there, once.
  std::ofstream(props()) << "log4j.logger.lumo_cm=DEBUG,lumo_cm\n"
                         << "log4j.additivity.lumo_cm=false\n"
                         << "log4j.appender.lumo_cm=org.apache.log4j.RollingFileAppender\n"
                         << "log4j.appender.lumo_cm.File=" << folder_ << "/log.txt\n"
                         << "log4j.appender.lumo_cm.MaxFileSize=100KB\n"
                         << "log4j.appender.lumo_cm.MaxBackupIndex=40\n"
                         << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
                         << "log4j.appender.lumo_cm.layout.ConversionPattern=%d [%-5p] %m%n\n";
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  constexpr int kThreads = 4, kLines = 5000;  // some 2.5 MB: about 25 files
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) trace(4, "thread %d line %d end", t, i);
    });
  for (auto& thread : threads) thread.join();
  // One counter for each thread and line number: 0 at the end means a lost line, 2 a line written
  // twice. A plain total could hide one of each.
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
  int files = 0;
  for (int index = 0; index <= 40; ++index) {
    // Index 0 is the live log.txt, and 1 to 40 are the backups log.txt.1 to log.txt.40, matching
    // MaxBackupIndex.
    const std::string path = folder_ + "/log.txt" + (index == 0 ? "" : "." + std::to_string(index));
    std::ifstream in(path);
    // How many backups exist depends on how much was written, so a gap in the numbers is no
    // failure here.
    if (!in) continue;
    ++files;
    std::string line;
    while (std::getline(in, line)) {
      int t = -1, i = -1;
      auto at = line.find("thread ");
      ASSERT_NE(at, std::string::npos) << path << ": " << line;
      ASSERT_EQ(std::sscanf(line.c_str() + at, "thread %d line %d end", &t, &i), 2) << path << ": " << line;
      // Guards the indexing below: a garbled number must fail the test, not write outside the
      // counters.
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
      ++seen[t][i];
    }
  }
  EXPECT_GT(files, 10);  // it rolled
  EXPECT_LE(files, 41);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(seen[t][i], 1) << "thread " << t << " line " << i;
}

TEST_F(LogFolder, LinesTracedWhileTheProcessExitsAreDroppedWithoutACrash) {
  // Each run returns from main while three threads trace into a rolling file; before the
  // library closed itself at exit, about every second run crashed inside log4cxx.
  for (int run = 0; run < 12; ++run) {
    const std::string command = std::string(TRACE_AT_EXIT) + " " + props() + " 2>&1";
    const int status = std::system(command.c_str());
    // A crash shows either as a signal or as a nonzero status from the shell, and both fail here.
    // So do the program's own codes, 2 for wrong arguments and 3 for a configuration that did not
    // load.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << " status " << status;
  }
  // Whatever was written is whole lines.
  std::istringstream text(log());
  std::string line;
  std::size_t lines = 0;
  while (std::getline(text, line)) {
    int t = -1;
    unsigned i = 0;
    auto at = line.find("thread ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "thread %d line %u end", &t, &i), 2) << line;
    ++lines;
  }
  // How many lines get out before exit varies from run to run, so only their presence can be
  // required.
  EXPECT_GT(lines, 0u);
}

TEST_F(LogFolder, TraceFunWritesTaggedTextThatIsNoFormat) {
  ASSERT_EQ(logModuleInitByConfigFile(props().c_str(), "lumo_cm"), 0);
  // Taken as a format, "% d" and "%s" would both be conversions with no arguments behind them; the
  // text must arrive unchanged.
  char text[] = "100% done %s";
  trace_fun(4, "MediaPort", text);
  trace_fun(2, nullptr, text);
  std::string logged = log();
  EXPECT_NE(logged.find("[INFO ] [MediaPort] 100% done %s"), std::string::npos) << logged;
  // With a null tag the text follows the level directly, with no empty brackets between.
  EXPECT_NE(logged.find("[ERROR] 100% done %s"), std::string::npos) << logged;
}

TEST(ShippedConfiguration, HoldsExactlyTheKeysAndValuesOfTheLog) {
  std::map<std::string, std::string> expected = {
      {"log4j.logger.lumo_cm", "DEBUG,lumo_cm"},
      {"log4j.additivity.lumo_cm", "false"},
      {"log4j.appender.lumo_cm", "org.apache.log4j.RollingFileAppender"},
      {"log4j.appender.lumo_cm.File", "./lumo_pcclient.log"},
      {"log4j.appender.lumo_cm.Append", "true"},
      {"log4j.appender.lumo_cm.MaxFileSize", "5MB"},
      {"log4j.appender.lumo_cm.MaxBackupIndex", "5"},
      {"log4j.appender.lumo_cm.layout", "org.apache.log4j.PatternLayout"},
      {"log4j.appender.lumo_cm.layout.ConversionPattern", "%d [%-5p] %m%n"},
  };
  // LUMO_SOURCE_DIR must be a string literal for this joining to compile. If the file cannot be
  // read, the map stays empty and the final comparison fails.
  std::istringstream text(readFile(LUMO_SOURCE_DIR "/orvtrace/log.properties"));
  std::map<std::string, std::string> found;
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // Splits at the first '=' without trimming, so stray spaces around a key or value count as a
    // difference. If a key is repeated, its last value is the one compared.
    found[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Compares whole maps, so an extra key fails as surely as a missing or changed one.
  EXPECT_EQ(found, expected);
}

}  // namespace
