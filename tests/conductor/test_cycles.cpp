// A thousand rounds of what a host does with the library (create, log in, stream, stop,
// delete) in one process leave no file descriptor, thread or connection behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "Conductor.h"
#include "TcpServer.h"
#include "ScratchFolder.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;

class QuietHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}
};

// Entries of a /proc/self folder: open descriptors or threads.
int entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // the one opendir holds
}

struct Levels {
  int descriptors;
  int threads;
  int connections;
};

Levels levels() { return {entries("/proc/self/fd"), entries("/proc/self/task"), cm::TcpConnection::liveCount()}; }

TEST(Cycles, AThousandRoundsOfConnectMirrorStopDeleteLeaveNothingBehind) {
  testing_support::ScratchFolder folder("lumo-cycles");
  ASSERT_TRUE(folder.enter());
  boxemu::BoxOptions options;
  options.sessionPort = 0;
  options.discovery = false;
  options.receiveMedia = false;
  options.keepMessages = false;
  boxemu::BoxEmulator box(options);
  ASSERT_EQ(box.start(), 0);
  QuietHost host;
  int rounds = 0;
  auto round = [&] {
    Conductor conductor(&host);
    conductor.stopServerDetecting();
    ASSERT_EQ(conductor.connectServer("127.0.0.1", box.sessionPort(), ""), 0);
    ASSERT_EQ(conductor.startMirror(), 0);
    ASSERT_EQ(conductor.stopMirror(), 0);
    ++rounds;
    // The box closes its side once the deleted session's connection is gone.
  };
  auto settled = [&] { return box.waitForClosedConnections(rounds, 5s); };
  for (int i = 0; i < 10; ++i) round();  // the io thread, ACE and the trace library set up
  ASSERT_TRUE(settled());
  const Levels first = levels();
  for (int i = 0; i < 1000; ++i) {
    round();
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(settled());
  const Levels last = levels();
  EXPECT_EQ(last.descriptors, first.descriptors);
  EXPECT_EQ(last.threads, first.threads);
  EXPECT_EQ(last.connections, 0);
  EXPECT_EQ(first.connections, 0);
}

}  // namespace
