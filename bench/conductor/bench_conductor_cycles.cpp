// Rounds of connect, stream with media flowing to the box, stop and disconnect (the next
// connectServer gives the session back) on one Conductor of the shipped libraries, which is
// deleted at the end. Reports the resident size, open file descriptors and threads after the
// first ten rounds and after the last, and the rounds per second. LUMO_CYCLES sets the number
// of rounds (default 1000); with a small number the program suits a leak checker
// (scripts/leakcheck.sh). One Conductor, as a host has: each one keeps its media port, which
// the media library's interface cannot release, until the process ends.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchTracing.h"
#include "ConductorIntf.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;

class QuietHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}
};

int entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

long residentKiB() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ConnectMirrorStopDelete(benchmark::State& state) {
  const char* wanted = std::getenv("LUMO_CYCLES");
  const int rounds = wanted != nullptr ? std::max(11, std::atoi(wanted)) : 1000;
  const std::string folder = bench_support::configureTracing();
  std::ofstream(folder + "/LumoClient.ini") << "[RealtimeVideo]\nframerate=30\npreset=ultrafast\nrf=30\n"
                                           << "maxbitrate=500\nwidth=320\nheight=240\n";
  if (chdir(folder.c_str()) != 0) std::abort();
  setenv("LUMO_CAPTURE", "pattern", 1);  // no screen needed: the media library's test picture

  boxemu::BoxOptions options;
  options.sessionPort = 0;
  options.discovery = false;
  options.keepMessages = false;
  boxemu::BoxEmulator box(options);
  if (box.start() != 0) {
    state.SkipWithError("the box emulator did not start");
    return;
  }
  QuietHost host;
  std::uint64_t packets = 0;
  long rssFirst = 0;
  int fdsFirst = 0, threadsFirst = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<ConductorIntf> conductor(createConductor(&host));
    conductor->stopServerDetecting();
    conductor->setMirrorMode(2);
    for (int round = 0; round < rounds; ++round) {
      if (conductor->connectServer("127.0.0.1", box.sessionPort(), "") != 0 || conductor->startMirror() != 0) {
        state.SkipWithError("a round failed to stream");
        return;
      }
      // Media flows before the stream stops (a media library that sends nothing is found out
      // in the first round and not waited for again).
      if (box.media() != nullptr && (round == 0 || packets != 0) && box.media()->waitForPackets(packets + 1, 2s))
        packets = box.media()->totals().packets;
      conductor->stopMirror();
      if (round == 9) {
        box.waitForClosedConnections(9, 5s);
        rssFirst = residentKiB();
        fdsFirst = entries("/proc/self/fd");
        threadsFirst = entries("/proc/self/task");
      }
    }
    conductor.reset();
    box.waitForClosedConnections(rounds, 5s);
    state.counters["rounds_per_s"] =
        rounds / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["rounds"] = rounds;
  state.counters["rss_first_KiB"] = static_cast<double>(rssFirst);
  state.counters["rss_last_KiB"] = static_cast<double>(residentKiB());
  state.counters["fds_first"] = fdsFirst;
  state.counters["fds_last"] = entries("/proc/self/fd");
  state.counters["threads_first"] = threadsFirst;
  state.counters["threads_last"] = entries("/proc/self/task");
  state.counters["packets_at_box"] = static_cast<double>(packets);
}
BENCHMARK(BM_ConnectMirrorStopDelete)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
