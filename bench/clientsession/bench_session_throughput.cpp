// Messages per second through a logged-in client session over loopback, each way, against
// the box emulator: 36-byte key-frame requests and 1200-byte updates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <thread>

#include "ClientSessionImp.h"
#include "ICallUser.h"
#include "IClientSessionUser.h"
#include "BenchTracing.h"
#include "IEvent.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;
namespace wire = boxemu::wire;

constexpr int kBatch = 2000;

class CountingOwner : public cm::IClientSessionUser, public cm::ICallUser {
 public:
  void onLogin(std::uint32_t, std::uint32_t, const int& result) override {
    loginResult = result;
    loggedIn.store(true);
  }
  void onError(const int&) override { errors.fetch_add(1); }
  void onCallIn(cm::CallPtr, const void*, const void*) override {}
  void onCallAccepted(cm::CallPtr, const cm::_MediaDesp*) override {}
  void onCallRejected(cm::CallPtr, const int*) override {}
  void onConnectCall(cm::CallPtr, const void*) override {}
  void onCallEnd(cm::CallPtr, const int*) override {}
  void onCallUpdate(cm::CallPtr, const cm::_MediaDesp*) override { received.fetch_add(1); }
  void onRequestIFrame(cm::CallPtr) override { received.fetch_add(1); }

  std::atomic<bool> loggedIn{false};
  int loginResult = -100;
  std::atomic<long> received{0};
  std::atomic<int> errors{0};
};

class Event : public cm::IEvent {
 public:
  explicit Event(std::function<void()> work) : work_(std::move(work)) {}
  int run() override {
    work_();
    return 0;
  }

 private:
  std::function<void()> work_;
};

struct NoDelete {
  void operator()(cm::IClientSessionUser*) const {}
};

// One logged-in session with one call, shared by the benchmarks of this program.
struct Bench {
  Bench() {
    bench_support::configureTracing();
    boxemu::BoxOptions options;
    options.sessionPort = 0;
    options.discovery = false;
    options.keepMessages = false;
    box.reset(new boxemu::BoxEmulator(options));
    box->start();
    io.reset(new cm::IOThread(new cm::ReactorThreadImp()));
    io->start(true);
    cm::TransportAddr server{1, 0x7F000001, box->sessionPort(), 1};
    session = new cm::ClientSessionImp(boost::shared_ptr<cm::IClientSessionUser>(&owner, NoDelete()), &owner,
                                       io.get(), nullptr, &server);
    session->login("pc-client", "");
    while (!owner.loggedIn.load()) std::this_thread::sleep_for(1ms);
    call = session->createCall(&owner);
    cm::_CallInfo info{};
    cm::_MediaDesp desp{};
    cm::UserEquipmentInfo equipment{};
    box->setSetupAnswer(boxemu::SetupAnswer::silent());
    call->setup(info, desp, equipment);  // the box now knows the call id
    while (!box->currentCall()) std::this_thread::sleep_for(1ms);
  }

  // Sends `count` messages from the io thread: as many as the session takes, then again
  // from a later event once the socket has drained a little.
  void sendFromPc(int count, bool large) {
    auto left = std::make_shared<int>(count);
    auto self = std::make_shared<std::function<void()>>();
    cm::_MediaDesp desp{};
    *self = [this, left, self, large, desp] {
      const double before = threadCpuMicros();
      while (*left > 0) {
        int rc = large ? call->update(desp) : call->requestIFrame();
        if (rc != 0) break;
        --*left;
      }
      ioCpuNanos.fetch_add(static_cast<long>((threadCpuMicros() - before) * 1e3));
      if (*left > 0) io->postEvent(new Event(*self));
      else self->operator=(nullptr);
    };
    io->postEvent(new Event(*self));
  }

  // CPU time the io thread spends building and sending (the send calls included).
  static double threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  }
  std::atomic<long> ioCpuNanos{0};

  std::unique_ptr<boxemu::BoxEmulator> box;
  std::unique_ptr<cm::IOThread> io;
  CountingOwner owner;
  cm::ClientSessionImp* session = nullptr;
  cm::CallPtr call;
};

// The process's resident size in kB: the session's buffers are fixed, so it must not grow
// with the number of messages.
double residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  double value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      break;
    }
  }
  return value;
}

Bench& bench() {
  static Bench* shared = new Bench();  // lives until the process ends, like the product's
  return *shared;
}

void BM_PcToBox(benchmark::State& state) {
  Bench& b = bench();
  const bool large = state.range(0) == 1200;
  b.ioCpuNanos = 0;
  for (auto _ : state) {
    const std::size_t target = b.box->messagesReceived() + kBatch;
    b.sendFromPc(kBatch, large);
    // Polled, not waited on: a waiter would be woken once per message the box cuts.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (b.box->messagesReceived() < target && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(50us);
    if (b.box->messagesReceived() < target) state.SkipWithError("the box did not receive the batch");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
  state.counters["rss_kB"] = residentKilobytes();
  state.counters["io_cpu_us_per_msg"] =
      static_cast<double>(b.ioCpuNanos.load()) / 1e3 / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_PcToBox)->Arg(36)->Arg(1200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BoxToPc(benchmark::State& state) {
  Bench& b = bench();
  const boxemu::CallId call = *b.box->currentCall();
  const bool large = state.range(0) == 1200;
  boxemu::Bytes one = large ? wire::message(wire::kModifyCallRqst, wire::modifyCallBody(call, {}, 3, 1280, 720))
                            : wire::message(wire::kIFrameRqst, wire::callBaseBody(call));
  boxemu::Bytes batch;
  for (int i = 0; i < kBatch; ++i) batch.insert(batch.end(), one.begin(), one.end());
  for (auto _ : state) {
    const long target = b.owner.received.load() + kBatch;
    b.box->sendRaw(batch);
    while (b.owner.received.load() < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<long>(one.size()));
  state.counters["rss_kB"] = residentKilobytes();
}
BENCHMARK(BM_BoxToPc)->Arg(36)->Arg(1200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
