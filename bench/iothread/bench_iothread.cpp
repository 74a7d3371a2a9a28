// How fast the io thread takes work from other threads: the latency from postEvent to run,
// and events per second when they come in batches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "IEvent.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps the moment it runs on the io thread.
class StampEvent : public cm::IEvent {
 public:
  explicit StampEvent(std::atomic<Clock::rep>* ranAt) : ranAt_(ranAt) {}
  int run() override {
    ranAt_->store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return 0;
  }

 private:
  std::atomic<Clock::rep>* ranAt_;
};

class CountEvent : public cm::IEvent {
 public:
  explicit CountEvent(std::atomic<long>* ran) : ran_(ran) {}
  int run() override {
    ran_->fetch_add(1, std::memory_order_release);
    return 0;
  }

 private:
  std::atomic<long>* ran_;
};

std::unique_ptr<cm::IOThread> startIoThread() {
  auto thread = std::make_unique<cm::IOThread>(new cm::ReactorThreadImp());
  thread->start(true);
  return thread;
}

// One event at a time into an idle io thread: the wake-up path through the notification.
void BM_PostToRunLatency(benchmark::State& state) {
  auto thread = startIoThread();
  std::atomic<Clock::rep> ranAt{0};
  std::vector<double> latenciesUs;
  latenciesUs.reserve(1 << 20);
  for (auto _ : state) {
    ranAt.store(0, std::memory_order_relaxed);
    Clock::time_point posted = Clock::now();
    thread->postEvent(new StampEvent(&ranAt));
    Clock::rep stamp;
    while ((stamp = ranAt.load(std::memory_order_acquire)) == 0) {
    }
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::duration(stamp) - posted.time_since_epoch()).count());
  }
  std::sort(latenciesUs.begin(), latenciesUs.end());
  if (!latenciesUs.empty()) {
    state.counters["median_us"] = latenciesUs[latenciesUs.size() / 2];
    state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
    state.counters["max_us"] = latenciesUs.back();
  }
}
BENCHMARK(BM_PostToRunLatency)->Iterations(20000)->UseRealTime();

// Bursts of events from one thread; the io thread drains each burst in few batches.
void BM_EventsPerSecondInBatches(benchmark::State& state) {
  auto thread = startIoThread();
  const long batch = state.range(0);
  std::atomic<long> ran{0};
  long posted = 0;
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i) thread->postEvent(new CountEvent(&ran));
    posted += batch;
    while (ran.load(std::memory_order_acquire) != posted) {
    }
  }
  state.SetItemsProcessed(posted);
}
BENCHMARK(BM_EventsPerSecondInBatches)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
