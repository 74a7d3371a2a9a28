// Rounds of connect, stream with media flowing to the box, stop and disconnect (the next
// connectServer gives the session back) on one Conductor of the shipped libraries, which is
// deleted at the end. Reports the resident size, open file descriptors and threads after the
// first ten rounds and after the last, and the rounds per second. Beside the resident size it
// reports the allocator's own count (glibc's mallinfo2): the heap in use, and the freed memory
// malloc keeps for later; the resident size can stay up while the heap in use is back where it
// was, when malloc keeps a freed stream's buffers. A line on stderr every 100 rounds shows
// whether anything grows. LUMO_CYCLES sets the number of rounds (default 1000); with a small
// number the program suits a leak checker (scripts/leakcheck.sh; under valgrind the allocator's
// figures are valgrind's, zero). One Conductor, as a host has: each one keeps its media port,
// which the media library's interface cannot release, until the process ends.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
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

struct Footprint {
  long residentKiB = 0;
  double heapInUseKiB = 0;  // allocated from the arenas and mapped for large blocks
  double heapKeptKiB = 0;   // freed, but kept by malloc in its arenas
  int fds = 0;
  int threads = 0;
};

Footprint footprint() {
  Footprint now;
  now.residentKiB = residentKiB();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 heap = mallinfo2();
  now.heapInUseKiB = static_cast<double>(heap.uordblks + heap.hblkhd) / 1024;
  now.heapKeptKiB = static_cast<double>(heap.fordblks) / 1024;
#endif
  now.fds = entries("/proc/self/fd");
  now.threads = entries("/proc/self/task");
  return now;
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
  Footprint first;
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
        first = footprint();
      }
      if ((round + 1) % 100 == 0) {
        const Footprint now = footprint();
        std::fprintf(stderr,
                     "round %d: resident %ld KiB, heap in use %.0f KiB, kept free by malloc %.0f KiB, %d fds, "
                     "%d threads\n",
                     round + 1, now.residentKiB, now.heapInUseKiB, now.heapKeptKiB, now.fds, now.threads);
      }
    }
    conductor.reset();
    box.waitForClosedConnections(rounds, 5s);
    state.counters["rounds_per_s"] =
        rounds / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  const Footprint last = footprint();
  state.counters["rounds"] = rounds;
  state.counters["rss_first_KiB"] = static_cast<double>(first.residentKiB);
  state.counters["rss_last_KiB"] = static_cast<double>(last.residentKiB);
  state.counters["heap_in_use_first_KiB"] = first.heapInUseKiB;
  state.counters["heap_in_use_last_KiB"] = last.heapInUseKiB;
  state.counters["heap_kept_free_first_KiB"] = first.heapKeptKiB;
  state.counters["heap_kept_free_last_KiB"] = last.heapKeptKiB;
  state.counters["fds_first"] = first.fds;
  state.counters["fds_last"] = last.fds;
  state.counters["threads_first"] = first.threads;
  state.counters["threads_last"] = last.threads;
  state.counters["packets_at_box"] = static_cast<double>(packets);
}
BENCHMARK(BM_ConnectMirrorStopDelete)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
