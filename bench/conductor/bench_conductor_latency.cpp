// Time from connectServer and from startMirror to their return against the box emulator on
// loopback: the protocol's own cost, a few loopback round trips. Median and 99th percentile
// are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchTracing.h"
#include "Conductor.h"
#include "boxemu/BoxEmulator.h"

namespace {

// The benchmarks judge success by return codes alone, so the notifications are dropped.
class QuietHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}
};

// The protocol's own cost: only failures are traced (see BenchTracing.h).
void configure() {
  // This runs before the Conductor is built, so the settings file is already in the working
  // directory by then. A failed chdir aborts rather than measuring under other settings.
  std::string folder = bench_support::configureTracing();
  std::ofstream(folder + "/LumoClient.ini") << "[RealtimeVideo]\nframerate=25\npreset=superfast\nrf=23\n"
                                           << "maxbitrate=5120\nwidth=1280\nheight=720\n";
  if (chdir(folder.c_str()) != 0) std::abort();
}

// Sorts the caller's samples in place and needs at least one. With 2000 samples the median is
// element 1000 and the 99th percentile element 1980, counted from 0.
void report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// The box starts before the Conductor exists, and session port 0 leaves the choice of port open,
// so callers ask sessionPort() for the real one.
struct Rig {
  Rig() {
    configure();
    boxemu::BoxOptions options;
    options.sessionPort = 0;
    options.discovery = false;
    options.keepMessages = false;
    box.reset(new boxemu::BoxEmulator(options));
    box->start();
    conductor.reset(new Conductor(&host));
    conductor->stopServerDetecting();
    conductor->setMirrorMode(2);
  }
  QuietHost host;
  std::unique_ptr<boxemu::BoxEmulator> box;
  std::unique_ptr<Conductor> conductor;
};

// Shared by both benchmarks and never deleted, so no teardown runs at exit.
Rig& rig() {
  static Rig* shared = new Rig();
  return *shared;
}

using Clock = std::chrono::steady_clock;
double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_ConnectServer(benchmark::State& state) {
  Rig& r = rig();
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    int rc = r.conductor->connectServer("127.0.0.1", r.box->sessionPort(), "");
    double took = microsSince(start);
    if (rc != 0) state.SkipWithError("login failed");
    micros.push_back(took);
    // Manual time is given in seconds: 250 microseconds become 0.00025.
    state.SetIterationTime(took / 1e6);
  }
  report(state, micros);
}
BENCHMARK(BM_ConnectServer)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_StartMirror(benchmark::State& state) {
  Rig& r = rig();
  // startMirror needs a session, so one is opened outside the measured part.
  r.conductor->connectServer("127.0.0.1", r.box->sessionPort(), "");
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    int rc = r.conductor->startMirror();
    double took = microsSince(start);
    if (rc != 0) state.SkipWithError("setup failed");
    micros.push_back(took);
    state.SetIterationTime(took / 1e6);
    // Stopping comes after the time is taken, so it is not counted, and the next round starts from
    // a stopped stream.
    r.conductor->stopMirror();
  }
  report(state, micros);
}
BENCHMARK(BM_StartMirror)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
