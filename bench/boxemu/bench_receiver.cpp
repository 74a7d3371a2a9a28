// What the box's receiver costs per picture at 1080p, on a recorded stream: ffmpeg encodes 120
// pictures of its moving test source at 1920x1080 with the "Performance" profile's x264
// settings (superfast, CRF 23, zero latency with sliced threads) and sends them as RTP of at
// most 1200 bytes; the benchmark replays those datagrams into the receiver's stream reading
// (RTP, sequence check, reassembly, libavcodec decode, frame number) with no socket in between.
// Reassembly alone is measured too, to show where the time goes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "RtpCapture.h"
#include "boxemu/H264Depacketizer.h"
#include "boxemu/ReceivedStream.h"
#include "boxemu/RtpPacket.h"

namespace {

using namespace std::chrono_literals;
using rtpcapture::Datagram;

constexpr int kPictures = 120;

const std::vector<Datagram>& recorded() {
  static const std::vector<Datagram> stream = [] {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=60 -frames:v " +
        std::to_string(kPictures) +
        " -pix_fmt yuv420p -c:v libx264 -preset superfast -crf 23 -tune zerolatency -threads 4 -g 120 -bf 0"
        " -f rtp rtp://127.0.0.1:PORT?pkt_size=1200 >/dev/null";
    std::vector<Datagram> datagrams = rtpcapture::capture(command, 60s);
    std::size_t bytes = 0;
    for (const Datagram& d : datagrams) bytes += d.size();
    std::fprintf(stderr, "recorded stream: %zu datagrams, %zu bytes, %d pictures at 1920x1080\n", datagrams.size(),
                 bytes, kPictures);
    return datagrams;
  }();
  return stream;
}

void ReceiveAndDecode1080p(benchmark::State& state) {
  const std::vector<Datagram>& stream = recorded();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg recorded nothing");
    return;
  }
  std::uint64_t pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh reading per pass: the recorded sequence numbers start again.
    boxemu::ReceivedStream reading(500ms, 8u << 20, static_cast<int>(state.range(0)));
    reading.expectSender(0x7F000001);
    state.ResumeTiming();
    const auto now = boxemu::ReceivedStream::Clock::now();
    for (const Datagram& d : stream) reading.onDatagram(d.data(), d.size(), 0x7F000001, 5000, now);
    reading.finish(now);
    state.PauseTiming();
    const boxemu::ReceiverStats s = reading.totals();
    if (s.pictures != static_cast<std::uint64_t>(kPictures) || s.decodeErrors != 0) state.SkipWithError("not every picture decoded");
    pictures += s.pictures;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
  // Seconds of wall time per picture (printed with an SI prefix: 4.1m is 4.1 ms).
  state.counters["per_picture"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Decoder threads: 1, and libavcodec's own choice (0).
// CPU time is the whole process's, so that the decoder's slice threads count.
BENCHMARK(ReceiveAndDecode1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void ReassembleOnly1080p(benchmark::State& state) {
  const std::vector<Datagram>& stream = recorded();
  std::uint64_t pictures = 0;
  boxemu::H264Depacketizer depacketizer([&](const boxemu::AccessUnit& unit) {
    benchmark::DoNotOptimize(unit.data);
    ++pictures;
  });
  for (auto _ : state) {
    for (const Datagram& d : stream) {
      boxemu::RtpPacket packet;
      if (boxemu::parseRtp(d.data(), d.size(), packet) == boxemu::RtpError::None) depacketizer.push(packet, false);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
}
BENCHMARK(ReassembleOnly1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
