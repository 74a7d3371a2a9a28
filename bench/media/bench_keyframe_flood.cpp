// What a box that floods us with key-frame requests costs the stream. The media stream casts the
// moving test pattern (1920x1080, 30 fps, x264 superfast, CRF 23, VBV 10240 kbit/s) to a
// loopback receiver; after the first 10 pictures it counts the next 90 (three seconds of
// stream), once with no request and once while another thread asks for a key frame every
// 100 us (thousands a second). Counters: kbit_s, the bitrate those pictures carry (their bytes
// over their stream time, 1/30 s each); idr_share, the share of IDR pictures among them;
// requests, the requests made while they were sent; idr_KiB and other_KiB, the mean size of an
// IDR picture and of any other.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "MediaStream.h"
#include "RtpReceiver.h"
#include "StreamStatistics.h"

namespace {

constexpr unsigned kFramerate = 30;
constexpr std::size_t kWarmUp = 10;
constexpr std::size_t kCounted = 90;

void KeyFrameFlood(benchmark::State& state) {
  const bool flood = state.range(0) != 0;
  setenv("LUMO_CAPTURE", "pattern", 1);
  double kbps = 0;
  double idrShare = 0;
  double requests = 0;
  double idrKiB = 0;
  double otherKiB = 0;
  for (auto _ : state) {
    media_test::RtpReceiver receiver;
    media::StreamStatistics statistics;
    media::MediaStream stream(statistics);
    media::StreamSetup setup;
    setup.ip = "127.0.0.1";
    setup.port = receiver.port();
    setup.profile = StreamProfile{kFramerate, 0, 0, 1, 23, 10240};
    setup.encoder = media::EncoderChoice::kX264;
    stream.start(setup);
    if (!receiver.waitForPictures(kWarmUp, 30)) {
      state.SkipWithError("no pictures arrived");
      break;
    }
    receiver.clear();
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> made{0};
    std::thread flooder;
    if (flood)
      flooder = std::thread([&] {
        while (!stopping.load()) {
          stream.requestKeyFrame();
          made.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      });
    const bool arrived = receiver.waitForPictures(kCounted, 60);
    stopping.store(true);
    if (flooder.joinable()) flooder.join();
    stream.stop();
    if (!arrived) {
      state.SkipWithError("the pictures stopped coming");
      break;
    }
    const std::vector<media_test::ReceivedPicture> pictures = receiver.pictures();
    std::size_t idrBytes = 0;
    std::size_t otherBytes = 0;
    std::size_t idrs = 0;
    for (std::size_t i = 0; i < kCounted; ++i) {
      (pictures[i].idr() ? idrBytes : otherBytes) += pictures[i].annexB.size();
      idrs += pictures[i].idr() ? 1 : 0;
    }
    kbps = static_cast<double>(idrBytes + otherBytes) * 8 * kFramerate / kCounted / 1000;
    idrShare = static_cast<double>(idrs) / kCounted;
    idrKiB = idrs > 0 ? static_cast<double>(idrBytes) / idrs / 1024 : 0;
    otherKiB = idrs < kCounted ? static_cast<double>(otherBytes) / (kCounted - idrs) / 1024 : 0;
    requests = static_cast<double>(made.load());
  }
  unsetenv("LUMO_CAPTURE");
  state.counters["kbit_s"] = kbps;
  state.counters["idr_share"] = idrShare;
  state.counters["requests"] = requests;
  state.counters["idr_KiB"] = idrKiB;
  state.counters["other_KiB"] = otherKiB;
}
BENCHMARK(KeyFrameFlood)->ArgName("flood")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
