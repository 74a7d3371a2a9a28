// Our side of the media benchmark, and a meter for the peer's.
//   bench_media_cast cast PORT SECONDS [FPS]   streams the display (DISPLAY) at the
//       "Performance" profile (superfast, CRF 23, VBV 10240 kbit/s, the monitor's size) with
//       x264 to 127.0.0.1:PORT; prints frames sent and dropped, CPU seconds per frame and the
//       capture-to-sent median and 99th percentile over the whole run.
//   bench_media_cast measure SECONDS COMMAND...  runs COMMAND, interrupts it after SECONDS and
//       prints the CPU seconds it used.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "MediaStream.h"
#include "StreamStatistics.h"

namespace {

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int cast(int port, double seconds, unsigned fps) {
  media::StreamStatistics statistics;
  media::MediaStream stream(statistics);
  media::StreamSetup setup;
  setup.ip = "127.0.0.1";
  setup.port = static_cast<std::uint16_t>(port);
  setup.profile = StreamProfile{fps, 0, 0, 1, 23, 10240};
  setup.encoder = media::EncoderChoice::kX264;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  stream.start(setup);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto stopping = std::chrono::steady_clock::now();
  stream.stop();
  const double stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const MediaStatistics totals = statistics.snapshot();
  const double cpu = cpuSeconds(after) - cpuSeconds(before);
  std::printf("sent %llu dropped %llu size %dx%d cpu_s %.3f capture_to_sent_ms %.1f %.1f stop_ms %.1f\n",
              static_cast<unsigned long long>(totals.framesSent),
              static_cast<unsigned long long>(totals.framesDropped), totals.width, totals.height,
              cpu,
              statistics.latencyPercentile(0.5), statistics.latencyPercentile(0.99), stopMs);
  return 0;
}

int measure(double seconds, char** command) {
  const pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  kill(child, SIGINT);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  std::printf("cpu_s %.3f\n", cpuSeconds(usage));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "cast") == 0)
    return cast(std::atoi(argv[2]), std::atof(argv[3]), argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 60);
  if (argc >= 4 && std::strcmp(argv[1], "measure") == 0) return measure(std::atof(argv[2]), argv + 3);
  std::fprintf(stderr, "usage: bench_media_cast cast PORT SECONDS [FPS] | measure SECONDS COMMAND...\n");
  return 2;
}
