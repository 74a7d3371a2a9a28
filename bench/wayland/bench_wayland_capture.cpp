// Screen capture through the desktop portal and PipeWire at 1920x1080, and whole casts from X11
// and from Wayland side by side (below). The capture alone: CPU time per picture in
// this process (all of it, and PipeWire's thread alone, which takes the picture out of shared
// memory)
// and in the portal backend, and the time from a picture's arrival to capture() handing it on
// when polled every millisecond. Run bare, it starts a headless desktop of its own with the
// patched portal backend (root only) and runs itself inside.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MediaPortIntf.h"
#include "RtpReceiver.h"
#include "XvfbServer.h"
#include "wayland/WaylandSource.h"

namespace {

double processCpuUs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// User and system time of another process, from /proc/PID/stat (fields 14 and 15, in ticks).
double otherCpuUs(const char* pid) {
  if (pid == nullptr) return 0;
  std::ifstream in(std::string("/proc/") + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    const auto space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of this process's thread named `name` (PipeWire names its thread after the loop).
double threadCpuUs(const std::string& name) {
  const std::string tasks = "/proc/self/task";
  double total = 0;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
      std::string threadName;
      std::getline(comm, threadName);
      if (threadName == name) total += otherCpuUs((std::string("self/task/") + entry->d_name).c_str());
    }
    closedir(dir);
  }
  return total;
}

std::int64_t nowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void BM_PortalCapture1080p(benchmark::State& state) {
  const char* dir = std::getenv("WL_DIR");
  media::WaylandSource source(std::string(dir != nullptr ? dir : "/tmp") + "/bench.token",
                              media::WaylandSource::Limits());
  if (source.open(0) != media::kCaptureOk) {
    state.SkipWithError(source.endReason());
    return;
  }
  media::CapturedPicture picture;
  std::vector<double> latencies;
  const double cpuBefore = processCpuUs();
  const double pipewireBefore = threadCpuUs("lumo-screencast");
  const double backendBefore = otherCpuUs(std::getenv("XDPW_PID"));
  std::uint64_t seen = source.picturesReceived();
  std::uint64_t pictures = 0;
  int width = 0;
  for (auto _ : state) {
    // One new picture per iteration; the terminal redraws its clock 20 times a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source.picturesReceived() == seen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (source.picturesReceived() == seen) {
      state.SkipWithError("no new picture within 5 s");
      break;
    }
    const std::uint64_t arrived = source.picturesReceived();
    if (source.capture(picture) != media::kCaptureOk) {
      state.SkipWithError(source.endReason());
      break;
    }
    latencies.push_back(static_cast<double>(nowUs() - picture.captureTimeUs) / 1000.0);
    pictures += arrived - seen;
    seen = arrived;
    width = picture.width;
    benchmark::DoNotOptimize(picture.pixels[0]);
  }
  if (pictures == 0 || latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["width"] = width;
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["cpu_us_per_picture"] = (processCpuUs() - cpuBefore) / static_cast<double>(pictures);
  // PipeWire's thread alone: the picture out of shared memory; the rest is this loop's polling.
  state.counters["pipewire_thread_cpu_us_per_picture"] =
      (threadCpuUs("lumo-screencast") - pipewireBefore) / static_cast<double>(pictures);
  state.counters["backend_cpu_us_per_picture"] =
      (otherCpuUs(std::getenv("XDPW_PID")) - backendBefore) / static_cast<double>(pictures);
  state.counters["arrival_to_handed_ms_median"] = latencies[latencies.size() / 2];
  state.counters["arrival_to_handed_ms_p99"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_PortalCapture1080p)->Iterations(100)->Unit(benchmark::kMillisecond);

// A whole cast through the media port for 5 seconds at 30 fps, 1920x1080, x264, to a receiver on
// loopback: CPU of this process per picture sent (capture, conversion, encoding, sending, and
// the receiver's thread), and the media port's own capture-to-sent times. Argument 0: X11
// (Xvfb with a rectangle that moves 20 times a second), 1: Wayland through the portal (the
// terminal's clock changes the screen 20 times a second).
void BM_Cast1080p(benchmark::State& state) {
  const bool wayland = state.range(0) == 1;
  std::unique_ptr<media_test::XvfbServer> xvfb;
  std::unique_ptr<media_test::DisplayVariable> display;
  std::unique_ptr<media_test::Painter> painter;
  if (!wayland) {
    xvfb = std::make_unique<media_test::XvfbServer>(std::vector<media_test::ScreenSize>{{1920, 1080}});
    if (!xvfb->running()) {
      state.SkipWithError("no Xvfb");
      return;
    }
    display = std::make_unique<media_test::DisplayVariable>(xvfb->name());
    painter = std::make_unique<media_test::Painter>(xvfb->name());
  }
  setenv("LUMO_CAPTURE", wayland ? "wayland" : "x11", 1);
  static MediaPortIntf* port = [] {
    MediaPortIntf* made = createMediaPort();
    made->init();
    made->setItem(2);  // x264: the same encoder on both
    return made;
  }();
  media_test::RtpReceiver receiver;
  const StreamProfile profile{30, 0, 0, 1, 23, 5120};
  port->setDestination("127.0.0.1", receiver.port(), 0);
  port->setProfile(&profile);
  MediaStatistics before{};
  getMediaStatistics(port, &before);
  const double cpuBefore = processCpuUs();
  double medianSum = 0, p99Max = 0;
  int samples = 0;
  for (auto _ : state) {
    port->start();
    for (int tick = 0; tick < 50; ++tick) {  // 5 s
      if (painter) painter->fill(0, (tick * 37) % 1800, 200, 120, 120, 0x00ff00u + static_cast<unsigned>(tick));
      if (painter) painter->sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      MediaStatistics now{};
      getMediaStatistics(port, &now);
      if (tick >= 10 && now.latencyMs > 0) {  // after the first second: steady state
        medianSum += now.latencyMs;
        p99Max = std::max(p99Max, now.latencyP99Ms);
        ++samples;
      }
    }
    port->stop();
  }
  MediaStatistics after{};
  getMediaStatistics(port, &after);
  const double sent = static_cast<double>(after.framesSent - before.framesSent);
  if (sent == 0) {
    state.SkipWithError(after.captureEndReason[0] != '\0' ? after.captureEndReason : "nothing was sent");
    return;
  }
  state.counters["width"] = after.width;
  state.counters["pictures_sent"] = sent;
  state.counters["cpu_ms_per_picture"] = (processCpuUs() - cpuBefore) / 1000.0 / sent;
  state.counters["capture_to_sent_ms_median"] = samples > 0 ? medianSum / samples : 0;
  state.counters["capture_to_sent_ms_p99_max"] = p99Max;
  unsetenv("LUMO_CAPTURE");
}
BENCHMARK(BM_Cast1080p)->ArgName("wayland")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("WL_DIR") == nullptr) {
    if (geteuid() != 0) {
      std::printf("bench_wayland_capture: skipped, the headless desktop needs root\n");
      return 0;
    }
    // Run again inside a headless desktop of our own.
    std::vector<char*> args;
    std::string script = LUMO_RUN_IN_SESSION;
    std::string backend = "patched";
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    args.push_back(script.data());
    args.push_back(backend.data());
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    std::perror("bench_wayland_capture: cannot start the headless desktop");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
