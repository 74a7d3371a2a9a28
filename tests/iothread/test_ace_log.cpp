// ACE's own log lines reach the trace facility, from every thread, and never the terminal of
// the program that hosts the library.
#include <gtest/gtest.h>

#include <ace/Log_Msg.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "ClientSessionManager.h"
#include "TraceCapture.h"

namespace {

using testing_support::TraceCapture;

// Sends this process's standard error into a file while it lives.
class StandardErrorToFile {
 public:
  StandardErrorToFile() : path_("/tmp/lumo-ace-stderr-XXXXXX") {
    std::fflush(stderr);
    const int file = mkstemp(path_.data());
    saved_ = dup(2);
    dup2(file, 2);
    close(file);
  }
  ~StandardErrorToFile() {
    restore();
    unlink(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(AceLog, LinesOfEveryThreadGoToTheTraceNotToStandardError) {
  TraceCapture capture;
  StandardErrorToFile err;
  cm::ClientSessionManager::instance();  // initialises ACE and starts the io thread
  ACE_DEBUG((LM_DEBUG, "debug line from the main thread %d\n", 1));
  std::thread([] { ACE_DEBUG((LM_INFO, "information from a later thread\n")); }).join();
  ACE_ERROR((LM_ERROR, "a failure ACE reports\n"));
  const std::string stderrText = err.text();

  struct Expected {
    const char* text;
    int level;
  };
  for (const Expected& expected : {Expected{"ACE init.", 5},
                                   Expected{"debug line from the main thread 1", 5},
                                   Expected{"information from a later thread", 5},
                                   Expected{"a failure ACE reports", 2}}) {
    const auto lines = capture.matching(expected.text);
    ASSERT_EQ(lines.size(), 1u) << expected.text;
    EXPECT_EQ(lines[0].level, expected.level) << expected.text;
    // A trace line like any other, without ACE's line end.
    EXPECT_EQ(lines[0].text.rfind("cm/AceTraceBackend:", 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[0].text.back(), expected.text[std::string(expected.text).size() - 1]);
  }
  for (const char* quiet : {"ACE init.", "debug line", "information from"}) {
    EXPECT_EQ(stderrText.find(quiet), std::string::npos) << stderrText;
  }
}

}  // namespace
