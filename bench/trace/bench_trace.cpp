// The cost of a trace line the configuration filters out, and lines per second to the rolling
// log file from several threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include <log4cxx/logger.h>

#include "Trace.h"

namespace {

// A configuration like the shipped one, with the threshold and the file given.
std::string writeProperties(const char* threshold) {
  // One folder per process, made on the first call, so configurations for different thresholds
  // share it and name the same log file.
  static std::string folder;
  if (folder.empty()) {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumo-bench-trace-XXXXXX";
    folder = mkdtemp(pattern);
  }
  std::string path = folder + "/" + threshold + ".properties";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is returned.
  std::ofstream(path) << "log4j.logger.lumo_cm=" << threshold << ",lumo_cm\n"
                      << "log4j.additivity.lumo_cm=false\n"
                      << "log4j.appender.lumo_cm=org.apache.log4j.RollingFileAppender\n"
                      << "log4j.appender.lumo_cm.File=" << folder << "/lumo_pcclient.log\n"
                      << "log4j.appender.lumo_cm.Append=true\n"
                      << "log4j.appender.lumo_cm.MaxFileSize=5MB\n"
                      << "log4j.appender.lumo_cm.MaxBackupIndex=5\n"
                      << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
                      << "log4j.appender.lumo_cm.layout.ConversionPattern=%d [%-5p] %m%n\n";
  return path;
}

namespace cm {
void filteredLine(int value) { CM_TRACE(5, "session recv %d bytes", value); }
void loggedLine(int value) { CM_TRACE(4, "session onClose for reason %d.", value); }
}  // namespace cm

void BM_FilteredOutLine(benchmark::State& state) {
  logModuleInitByConfigFile(writeProperties("INFO").c_str(), "lumo_cm");
  int value = 0;
  for (auto _ : state) cm::filteredLine(++value);
}
BENCHMARK(BM_FilteredOutLine);

void BM_LinesToRollingFile(benchmark::State& state) {
  // Only thread 0 loads the configuration. The threads wait for one another on entering the timed
  // loop, so none logs before it is in place.
  if (state.thread_index() == 0) logModuleInitByConfigFile(writeProperties("DEBUG").c_str(), "lumo_cm");
  int value = 0;
  for (auto _ : state) cm::loggedLine(++value);
  state.SetItemsProcessed(state.iterations());
}
// Rates use wall-clock time, so time a thread spends blocked counts too.
BENCHMARK(BM_LinesToRollingFile)->Threads(1)->Threads(4)->UseRealTime();

// The same lines written by log4cxx directly, for comparison.
void BM_Log4cxxAlone(benchmark::State& state) {
  if (state.thread_index() == 0) logModuleInitByConfigFile(writeProperties("DEBUG").c_str(), "lumo_cm");
  // getLogger() returns the same logger for the same name, so the configuration applies whether a
  // thread gets here before or after thread 0 has loaded it.
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("lumo_cm");
  int value = 0;
  // INFO passes the DEBUG threshold, so each round builds the message and writes it; the stream
  // expression is evaluated only for an enabled level.
  for (auto _ : state) LOG4CXX_INFO(logger, "src/Conductor:100 (cm::SessionBase::onClose) session onClose for reason " << ++value << ".");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log4cxxAlone)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
