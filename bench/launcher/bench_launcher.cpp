// LumoOne's start: the time from starting the launcher to the client's main running (the test
// build, whose probe client says so on a pipe it inherits through the launcher), on a fresh
// data folder and on one that a previous start filled; and the launcher's size against the
// sum of the files it carries. The carried files are in the page cache: this is the cost of
// writing them, not of reading a cold disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The build paths of the carried files (the second column of the launcher's list).
std::vector<std::string> carriedFiles(const std::string& listPath) {
  std::vector<std::string> paths;
  std::ifstream list(listPath);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string id, path;
    std::getline(fields, id, '\t');
    std::getline(fields, path, '\t');
    paths.push_back(path);
  }
  return paths;
}

class ScratchHome {
 public:
  ScratchHome() {
    char scratch[] = "/tmp/lumo-bench-launcher-XXXXXX";
    if (mkdtemp(scratch) == nullptr) std::abort();
    root_ = scratch;
  }
  ~ScratchHome() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  const std::string& root() const { return root_; }
  std::string folder() const { return root_ + "/.local/share/LumoClient"; }

 private:
  std::string root_;
};

// Starts the probe launcher and returns the seconds until its client has started; negative
// when the client did not say so within 10 s.
double startOnce(const ScratchHome& home) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();  // inherited by the launcher and by the client
  const std::string home_variable = "HOME=" + home.root();
  const std::string ready_variable = "LUMO_PROBE_READY_FD=" + std::to_string(ready[1]);
  char* envp[] = {const_cast<char*>(home_variable.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                  const_cast<char*>(ready_variable.c_str()), nullptr};
  char* argv[] = {const_cast<char*>(PROBE_ONE), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t launcher = 0;
  if (posix_spawn(&launcher, PROBE_ONE, nullptr, nullptr, argv, envp) != 0) std::abort();
  close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char started = 0;
  const bool said = poll(&wait, 1, 10000) == 1 && read(ready[0], &started, 1) == 1;
  const auto end = std::chrono::steady_clock::now();
  close(ready[0]);
  int status = 0;
  waitpid(launcher, &status, 0);
  if (!said || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void report(benchmark::State& state, std::vector<double>& seconds) {
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
  state.counters["p99_ms"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e3;
  std::uintmax_t written = 0;
  for (const std::string& path : carriedFiles(PROBE_ONE_LIST)) written += sizeOf(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(written) * state.iterations());
}

void BM_StartToClientStarted(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  ScratchHome home;
  std::vector<double> seconds;
  if (!fresh && startOnce(home) < 0) state.SkipWithError("the client did not start");
  for (auto _ : state) {
    if (fresh) {
      std::error_code error;
      std::filesystem::remove_all(home.root() + "/.local", error);
    } else {
      // The previous client's report; the folder keeps its carried files.
      for (const auto& entry : std::filesystem::directory_iterator(home.folder())) {
        if (entry.path().filename().string().rfind("probe-", 0) == 0) {
          std::filesystem::remove(entry.path());
        }
      }
    }
    const double elapsed = startOnce(home);
    if (elapsed < 0) {
      state.SkipWithError("the client did not start");
      break;
    }
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
  }
  if (!seconds.empty()) report(state, seconds);
}
BENCHMARK(BM_StartToClientStarted)
    ->ArgName("fresh_folder")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_LauncherSizeAgainstCarriedFiles(benchmark::State& state) {
  std::uintmax_t carried = 0;
  const std::vector<std::string> files = carriedFiles(LUMO_ONE_LIST);
  for (auto _ : state) {
    carried = 0;
    for (const std::string& path : files) carried += sizeOf(path);
    benchmark::DoNotOptimize(carried);
  }
  const std::uintmax_t launcher = sizeOf(LUMO_ONE);
  state.counters["launcher_bytes"] = static_cast<double>(launcher);
  state.counters["carried_bytes"] = static_cast<double>(carried);
  state.counters["carried_files"] = static_cast<double>(files.size());
  state.counters["overhead_bytes"] = static_cast<double>(launcher) - static_cast<double>(carried);
}
BENCHMARK(BM_LauncherSizeAgainstCarriedFiles)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
