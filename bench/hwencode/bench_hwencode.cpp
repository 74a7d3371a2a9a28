// The encoder plug-in's hot path at 1920 x 1080: the fragment table scan over a real stream
// against memchr over the same bytes, the I420 to NV12 conversion, and EncodeFrame through the
// real dispatcher and the stand-in runtime with the runtime's own time taken out. A counting
// operator new and malloc show what EncodeFrame allocates per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "FragmentScan.h"
#include "FrameConversion.h"
#include "H264Encoder.h"
#include "MfxStandIn.h"
#include "RuntimeEnvironment.h"

#include <dlfcn.h>

// ---- allocation counting ---------------------------------------------------------------------

namespace {
// Both counters are constant-initialised, so allocations made before main, while libraries are
// still starting, already find them valid. Relaxed increments are enough because only the totals
// are read.
std::atomic<std::uint64_t> newCalls{0};
std::atomic<std::uint64_t> mallocCalls{0};
}  // namespace

extern "C" {
// These are glibc's own entry points. The replacements below must call them rather than malloc and
// free, or they would call themselves without end; it also ties this program to glibc.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

// Every library of the process allocates through these: the executable's definitions come first.
__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// Counted as one call whether the block grows in place or moves, so mallocCalls is the sum of
// malloc, calloc and realloc calls, not of live blocks.
__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
  mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
__attribute__((visibility("default"))) void free(void* pointer) { __libc_free(pointer); }
}

// operator new is counted on its own and does not reach the counting malloc.
__attribute__((visibility("default"))) void* operator new(std::size_t size) {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  // A request for 0 bytes becomes 1, because operator new has to return a non-null pointer even
  // then.
  if (void* block = __libc_malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new[](std::size_t size) {
  // Going through the single-object form counts an array allocation exactly once.
  return operator new(size);
}
__attribute__((visibility("default"))) void operator delete(void* pointer) noexcept {
  __libc_free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer) noexcept {
  __libc_free(pointer);
}
__attribute__((visibility("default"))) void operator delete(void* pointer, std::size_t) noexcept {
  __libc_free(pointer);
}
__attribute__((visibility("default"))) void operator delete[](void* pointer,
                                                              std::size_t) noexcept {
  __libc_free(pointer);
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStreamFrames = 60;

// A 1080p I420 frame: a noise texture that scrolls, so that every picture carries motion and
// residual like screen content in motion does.
class BenchFrame : public webrtc::VideoFrame {
 public:
  // The texture is two pictures wide, so a row can be copied from any shift below 1920 without
  // leaving its own texture row. The fixed seed gives the same noise on each run, with samples
  // from 16 to 239. Chroma stays flat, so motion and residual come from luma alone.
  BenchFrame()
      : texture_(static_cast<std::size_t>(kWidth) * 2 * kHeight),
        y_(static_cast<std::size_t>(kWidth) * kHeight),
        u_(static_cast<std::size_t>(kWidth / 2) * (kHeight / 2), 110),
        v_(static_cast<std::size_t>(kWidth / 2) * (kHeight / 2), 150) {
    std::mt19937 random(7);
    for (std::uint8_t& sample : texture_) sample = static_cast<std::uint8_t>(random() % 224 + 16);
  }
  void show(int index) {
    // The picture moves 8 pixels per index and wraps after 240 pictures: index 59 gives a shift of
    // 472, index 240 gives 0 again.
    const int shift = (index * 8) % kWidth;
    for (int row = 0; row < kHeight; ++row)
      std::memcpy(&y_[static_cast<std::size_t>(row) * kWidth],
                  &texture_[static_cast<std::size_t>(row) * kWidth * 2 + shift], kWidth);
    // 3000 ticks per picture are 30 pictures a second on the 90 kHz clock usual for RTP video, in
    // line with maxFramerate in encoderFor1080p.
    timestamp_ = 3000u * static_cast<std::uint32_t>(index);
  }
  const std::uint8_t* buffer(webrtc::PlaneType plane) const override {
    return plane == webrtc::kYPlane ? y_.data() : plane == webrtc::kUPlane ? u_.data() : v_.data();
  }
  std::int32_t stride(webrtc::PlaneType plane) const override {
    return plane == webrtc::kYPlane ? kWidth : kWidth / 2;
  }
  std::int32_t width() const override { return kWidth; }
  std::int32_t height() const override { return kHeight; }
  std::uint32_t timestamp() const override { return timestamp_; }
  std::int64_t renderTimeMs() const override { return 0; }

 private:
  std::vector<std::uint8_t> texture_;
  std::vector<std::uint8_t> y_, u_, v_;
  std::uint32_t timestamp_ = 0;
};

// Loading a library that is already in the process yields the same instance, so settings written
// through this reference reach the runtime the encoder uses. The handle is not closed, which keeps
// the returned reference valid for the rest of the process. Assigning a fresh MfxStandInControl to
// it resets all settings at once.
MfxStandInControl& standIn() {
  static MfxStandInControl* control = [] {
    void* library = dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "the stand-in runtime is not on LD_LIBRARY_PATH\n");
      std::exit(1);
    }
    return reinterpret_cast<MfxStandInControlFun>(dlsym(library, "mfxStandInControl"))();
  }();
  return *control;
}

void quietTrace(unsigned, const char*, va_list) {}

// With a null list the sink only adds up fragment counts and copies nothing, so it puts no
// allocations of its own into the per-frame figures of encodeFrames. With a list, it keeps its own
// copy of each encoded picture.
class KeepingSink : public webrtc::EncodedSink {
 public:
  explicit KeepingSink(std::vector<std::vector<std::uint8_t>>* pictures) : pictures_(pictures) {}
  std::int32_t onEncoded(webrtc::EncodedPicture& picture, const webrtc::CodecSpecificInfo*,
                         const webrtc::FragmentTable* fragments) override {
    if (pictures_ != nullptr)
      pictures_->emplace_back(picture.buffer, picture.buffer + picture.length);
    fragmentsSeen += fragments->count;
    return 0;
  }
  std::uint64_t fragmentsSeen = 0;

 private:
  std::vector<std::vector<std::uint8_t>>* pictures_;
};

// Ends the program instead of returning null, so callers use the result unchecked. The encoder
// holds on to the sink, which has to outlive it; callers declare the sink first so that it is
// destroyed last.
std::unique_ptr<H264Encoder> encoderFor1080p(webrtc::EncodedSink* sink) {
  SetTraceFun(&quietTrace);
  std::unique_ptr<H264Encoder> encoder(createIntelH264Encoder());
  if (!encoder) {
    std::fprintf(stderr, "no encoder on the stand-in runtime\n");
    std::exit(1);
  }
  webrtc::CodecSettings settings;
  settings.payloadType = 96;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.maxBitrate = 8000;
  settings.maxFramerate = 30;
  encoder->SetEncodedSink(sink);
  if (encoder->InitializeEncoder(&settings, 4, 1200) != 0) {
    std::fprintf(stderr, "the stand-in refused 1080p\n");
    std::exit(1);
  }
  return encoder;
}

// Two seconds of 1080p at 8 Mbit/s, encoded for real by the stand-in: one IDR picture, then
// P pictures, one slice each.
const std::vector<std::vector<std::uint8_t>>& realStream() {
  // Encoded once, on first use. The benchmarks fetch the stream before their loops, so the
  // encoding is not in their timings.
  static const std::vector<std::vector<std::uint8_t>> stream = [] {
    std::vector<std::vector<std::uint8_t>> pictures;
    // The reset comes before the thread count because it replaces the whole control; it also
    // clears settings left by encodeFrames.
    standIn() = MfxStandInControl{};
    standIn().x264Threads = 1;
    KeepingSink sink(&pictures);
    std::unique_ptr<H264Encoder> encoder = encoderFor1080p(&sink);
    BenchFrame frame;
    for (int i = 0; i < kStreamFrames; ++i) {
      frame.show(i);
      // The result is not checked here: a dropped frame only makes the stream shorter, which shows
      // in the "pictures" counter of BM_FragmentScan.
      encoder->EncodeFrame(frame, nullptr, nullptr);
    }
    return pictures;
  }();
  return stream;
}

std::int64_t streamBytes() {
  std::int64_t bytes = 0;
  for (const auto& picture : realStream()) bytes += static_cast<std::int64_t>(picture.size());
  return bytes;
}

// ---- fragment table scan ---------------------------------------------------------------------

void BM_FragmentScan(benchmark::State& state) {
  const auto& stream = realStream();
  std::uint64_t entries = 0;
  for (auto _ : state) {
    for (const auto& picture : stream) {
      // Each picture gets a new table, so building and releasing it is part of the measured cost.
      webrtc::FragmentTable table;
      hwencode::scanFragments(picture.data(), static_cast<std::uint32_t>(picture.size()), 96,
                              table);
      entries += table.count;
      benchmark::DoNotOptimize(table.offsets);
    }
  }
  state.SetBytesProcessed(state.iterations() * streamBytes());
  state.counters["pictures"] = static_cast<double>(stream.size());
  state.counters["stream_bytes"] = static_cast<double>(streamBytes());
  state.counters["entries_per_picture"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations() * stream.size());
}
BENCHMARK(BM_FragmentScan);

// The floor of any memchr-driven start-code search: hopping from every zero byte to the next.
void BM_MemchrEveryZeroByte(benchmark::State& state) {
  const auto& stream = realStream();
  std::uint64_t zeros = 0;
  for (auto _ : state) {
    for (const auto& picture : stream) {
      const std::uint8_t* at = picture.data();
      const std::uint8_t* end = at + picture.size();
      while (at < end) {
        const void* found = std::memchr(at, 0, static_cast<std::size_t>(end - at));
        if (found == nullptr) break;
        ++zeros;
        // The search resumes one byte past each hit, so neighbouring zeros count separately: the
        // bytes 0 0 1 give two hits. It stops when nothing more is found or the last byte was
        // itself a hit.
        at = static_cast<const std::uint8_t*>(found) + 1;
      }
    }
    benchmark::DoNotOptimize(zeros);
  }
  state.SetBytesProcessed(state.iterations() * streamBytes());
  state.counters["zero_bytes_per_picture"] =
      static_cast<double>(zeros) / static_cast<double>(state.iterations() * stream.size());
}
BENCHMARK(BM_MemchrEveryZeroByte);

// ---- I420 to NV12 ----------------------------------------------------------------------------

// A 1080p NV12 surface as the encoder lays it out (32-aligned height), over `pixels`.
mfxFrameSurface1 surface1080p(std::vector<std::uint8_t>& pixels) {
  // Rounds up to a multiple of 32: 1080 + 31 = 1111, and clearing the low five bits gives 1088.
  // The luma plane is then 1920 x 1088 = 2088960 bytes, and the chroma plane starts right behind
  // it.
  const int alignedHeight = (kHeight + 31) & ~31;
  pixels.assign(static_cast<std::size_t>(kWidth) * alignedHeight * 3 / 2, 0);
  mfxFrameSurface1 surface{};
  surface.Info.FourCC = MFX_FOURCC_NV12;
  surface.Info.Width = kWidth;
  surface.Info.Height = static_cast<mfxU16>(alignedHeight);
  surface.Info.CropW = kWidth;
  surface.Info.CropH = kHeight;
  surface.Data.Pitch = kWidth;
  // The surface points into `pixels`, so the vector must stay alive and must not be resized while
  // the surface is in use.
  surface.Data.Y = pixels.data();
  surface.Data.UV = pixels.data() + static_cast<std::size_t>(kWidth) * alignedHeight;
  // NV12 interleaves the chroma samples as U, V, U, V, so V starts one byte after U in the same
  // plane.
  surface.Data.V = surface.Data.UV + 1;
  return surface;
}

void BM_I420ToNV12_1080p(benchmark::State& state) {
  BenchFrame frame;
  frame.show(1);
  std::vector<std::uint8_t> pixels;
  mfxFrameSurface1 surface = surface1080p(pixels);
  for (auto _ : state) {
    hwencode::convertIntoSurface(frame, surface);
    benchmark::ClobberMemory();
  }
  // Counts the visible picture only, 1920 x 1080 x 3 / 2 = 3110400 bytes, without the 8 padding
  // rows of the aligned surface.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3 / 2);
}
BENCHMARK(BM_I420ToNV12_1080p)->Unit(benchmark::kMicrosecond);

// The same with the frame and the surface out of the caches, as after a capture and an encode.
void BM_I420ToNV12_1080p_ColdCaches(benchmark::State& state) {
  BenchFrame frame;
  frame.show(1);
  std::vector<std::uint8_t> pixels;
  mfxFrameSurface1 surface = surface1080p(pixels);
  std::vector<std::uint8_t> evictor(std::size_t{96} << 20);
  for (auto _ : state) {
    state.PauseTiming();
    // One write every 64 bytes touches each line of a 96 MiB block where cache lines are 64 bytes,
    // which pushes the frame and the surface out of caches smaller than that. It runs with the
    // timer paused.
    for (std::size_t i = 0; i < evictor.size(); i += 64) evictor[i] = static_cast<std::uint8_t>(i);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    hwencode::convertIntoSurface(frame, surface);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3 / 2);
}
BENCHMARK(BM_I420ToNV12_1080p_ColdCaches)->Unit(benchmark::kMicrosecond);

// ---- EncodeFrame through the dispatcher and the stand-in --------------------------------------

// Per frame: wall time of EncodeFrame, the stand-in runtime's own time inside it, the rest
// (conversion, dispatcher, scan, sink: the plug-in's overhead), and the allocations made.
void encodeFrames(benchmark::State& state, bool canned) {
  // Settings are process-wide and survive the previous benchmark, so they start from the defaults.
  // `canned` makes the runtime skip the real encoding, which leaves mostly the plug-in's own work
  // in the measurement.
  standIn() = MfxStandInControl{};
  standIn().skipEncoding = canned;
  standIn().x264Threads = 4;
  KeepingSink sink(nullptr);
  std::unique_ptr<H264Encoder> encoder = encoderFor1080p(&sink);
  BenchFrame frame;
  frame.show(0);
  encoder->EncodeFrame(frame, nullptr, nullptr);  // the IDR picture and first-use costs
  // The baselines are read after the first picture, so its start-up time and allocations stay out
  // of the averages.
  const std::uint64_t runtimeBefore = standIn().runtimeNanoseconds;
  const std::uint64_t newsBefore = newCalls.load();
  const std::uint64_t mallocsBefore = mallocCalls.load();
  double encodeNanoseconds = 0;
  int index = 1;
  for (auto _ : state) {
    // Canned runs keep showing one picture and avoid pausing the timer. Real encoding needs a new
    // picture each time, and drawing it is kept out of the timing.
    if (!canned) {
      state.PauseTiming();
      frame.show(index++);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = encoder->EncodeFrame(frame, nullptr, nullptr);
    // A separate clock covers EncodeFrame alone, giving a wall time from which the runtime's own
    // nanoseconds can be subtracted below.
    encodeNanoseconds +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) state.SkipWithError("frame dropped");
  }
  const double frames = static_cast<double>(state.iterations());
  const double runtime = static_cast<double>(standIn().runtimeNanoseconds - runtimeBefore);
  state.counters["runtime_ms"] = runtime / frames / 1e6;
  // For example, 10 frames with 50 ms in EncodeFrame and 46 ms in the runtime give (50 - 46) / 10
  // = 0.4 ms of overhead per frame.
  state.counters["overhead_ms"] = (encodeNanoseconds - runtime) / frames / 1e6;
  // The counters are process-wide, so allocations by the runtime and by other threads between the
  // two readings are included.
  state.counters["new_per_frame"] = static_cast<double>(newCalls.load() - newsBefore) / frames;
  state.counters["malloc_per_frame"] =
      static_cast<double>(mallocCalls.load() - mallocsBefore) / frames;
  // The sink has been counting since the first picture, which came before the loop, hence the one
  // extra frame in the divisor.
  state.counters["fragments_per_frame"] = static_cast<double>(sink.fragmentsSeen) / (frames + 1);
}

void BM_EncodeFrame_1080p_CannedRuntime(benchmark::State& state) { encodeFrames(state, true); }
BENCHMARK(BM_EncodeFrame_1080p_CannedRuntime)->Unit(benchmark::kMillisecond);

void BM_EncodeFrame_1080p_X264Runtime(benchmark::State& state) { encodeFrames(state, false); }
BENCHMARK(BM_EncodeFrame_1080p_X264Runtime)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything that loads the runtime, which is why this program has its own main
  // instead of BENCHMARK_MAIN.
  if (!hwencode_test::startWithRuntimeFolder(argv, MFX_STANDIN_DIR)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
