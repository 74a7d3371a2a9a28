// The session's framing fed from memory: bytes per second for chunks that hold whole
// messages (handed over in place) and for chunks that split them (reassembled in recvBuf),
// against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "OrvTrace.h"
#include "SessionBase.h"

namespace {

class CountingSession : public cm::SessionBase {
 public:
  CountingSession() : SessionBase(nullptr, nullptr) {}
  void onMessage(const char* msg, int len) override {
    checksum += static_cast<unsigned char>(msg[len - 1]);
    ++messages;
  }
  void onSessionClose(int) override {}
  std::uint64_t checksum = 0;
  std::uint64_t messages = 0;
};

std::string frame(std::uint32_t code, std::size_t bodyLength, char fill) {
  std::string header(28, '\0');
  header[1] = 1;
  header[4] = static_cast<char>(code >> 24);
  header[5] = static_cast<char>(code >> 16);
  header[6] = static_cast<char>(code >> 8);
  header[7] = static_cast<char>(code);
  header[11] = 3;
  header[24] = static_cast<char>(bodyLength >> 24);
  header[25] = static_cast<char>(bodyLength >> 16);
  header[26] = static_cast<char>(bodyLength >> 8);
  header[27] = static_cast<char>(bodyLength);
  return header + std::string(bodyLength, fill);
}

// About 1 MiB of 36-byte and 1204-byte messages, and the message ends within it.
struct Stream {
  Stream() {
    for (int i = 0; bytes.size() < (1u << 20); ++i) {
      bytes += i % 2 == 0 ? frame(0x1500D, 8, 'i') : frame(0x15009, 1176, 'm');
      messageEnds.push_back(bytes.size());
    }
  }
  std::string bytes;
  std::vector<std::size_t> messageEnds;
};

const Stream& stream() {
  static Stream instance;
  return instance;
}

// Tracing filtered out, as the framing's own cost is what is measured here.
void quietTracing() {
  static bool done = false;
  if (done) return;
  done = true;
  char pattern[] = "/tmp/lumo-bench-framing-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string path = folder + "/quiet.properties";
  std::ofstream(path) << "log4j.logger.lumo_cm=WARN,lumo_cm\n"
                      << "log4j.appender.lumo_cm=org.apache.log4j.FileAppender\n"
                      << "log4j.appender.lumo_cm.File=" << folder << "/framing.log\n"
                      << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
                      << "log4j.appender.lumo_cm.layout.ConversionPattern=%m%n\n";
  logModuleInitByConfigFile(path.c_str(), "lumo_cm");
}

// Chunks of at most 64 KiB that end on message boundaries, as a socket read full of whole
// messages would be.
void BM_FramingWholeMessages(benchmark::State& state) {
  quietTracing();
  const Stream& s = stream();
  std::vector<std::size_t> cuts;
  std::size_t chunkStart = 0, last = 0;
  for (std::size_t end : s.messageEnds) {
    if (end - chunkStart > 65536) {
      cuts.push_back(last);
      chunkStart = last;
    }
    last = end;
  }
  cuts.push_back(s.bytes.size());
  CountingSession session;
  for (auto _ : state) {
    std::size_t begin = 0;
    for (std::size_t cut : cuts) {
      session.onData(s.bytes.data() + begin, static_cast<int>(cut - begin));
      begin = cut;
    }
  }
  benchmark::DoNotOptimize(session.checksum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
  state.counters["messages"] = static_cast<double>(session.messages / state.iterations());
}
BENCHMARK(BM_FramingWholeMessages);

// Fixed-size chunks that cut messages anywhere, header included.
void BM_FramingSplitMessages(benchmark::State& state) {
  quietTracing();
  const Stream& s = stream();
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  CountingSession session;
  for (auto _ : state) {
    for (std::size_t begin = 0; begin < s.bytes.size(); begin += chunk) {
      std::size_t length = std::min(chunk, s.bytes.size() - begin);
      session.onData(s.bytes.data() + begin, static_cast<int>(length));
    }
  }
  benchmark::DoNotOptimize(session.checksum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_FramingSplitMessages)->Arg(1000)->Arg(4096)->Arg(100);

// The same bytes copied once, in 64 KiB pieces.
void BM_MemcpySameBytes(benchmark::State& state) {
  const Stream& s = stream();
  std::vector<char> destination(s.bytes.size());
  for (auto _ : state) {
    for (std::size_t begin = 0; begin < s.bytes.size(); begin += 65536) {
      std::size_t length = std::min<std::size_t>(65536, s.bytes.size() - begin);
      std::memcpy(destination.data() + begin, s.bytes.data() + begin, length);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();
