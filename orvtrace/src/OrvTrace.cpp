// The trace library: numeric levels, the printf formatting, the test sink and the orderly
// close at process exit. The lines themselves go to a logging library behind TraceBackend.h
// (log4cxx here; a rotating file writer where log4cxx is not available). Without a
// configuration only failures (level 2 and below) reach standard error: a person at a
// terminal wants to hear what went wrong, not the whole trace.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "OrvTraceCapture.h"
#include "TraceBackend.h"

namespace {

constexpr std::size_t kLineCapacity = 4096;

std::atomic<bool> configured{false};
std::atomic<OrvTraceSink> captureSink{nullptr};
std::atomic<void*> captureContext{nullptr};
// Held shared while a sink runs, so that removing a sink waits for the calls in flight.
std::shared_mutex sinkCalls;
std::mutex configureLock;
// Bit n set: level n passes the selected logger's threshold. Worked out when the logger is
// configured, so a filtered line costs one load; levels above 31 always reach the backend.
constexpr std::uint32_t kFailureLevels = 0x7;  // levels 0, 1 and 2
std::atomic<std::uint32_t> enabledLevels{kFailureLevels};

// At process exit the exit handlers destroy the logging library while other threads (the io thread) may
// still trace. A handler registered after the logging library's own objects exist runs before their
// destructors: it closes the library and waits for the lines in flight; every later line is
// dropped. Plain atomics, so they stay usable while static objects are being destroyed.
std::atomic<bool> closedForExit{false};
std::atomic<int> linesInFlight{0};
// Armed again by every configuration: the first line written after it has created whatever
// the logging library builds lazily, so the handler registered then runs before all of it goes.
std::atomic<bool> exitHandlerPending{false};

void closeForExit() {
  closedForExit.store(true);
  while (linesInFlight.load() != 0) std::this_thread::yield();
}

// Counts a line in flight for as long as it lives; `open` is false once the library closed.
class LineInFlight {
 public:
  LineInFlight() {
    linesInFlight.fetch_add(1);
    open = !closedForExit.load();
  }
  ~LineInFlight() { linesInFlight.fetch_sub(1); }
  LineInFlight(const LineInFlight&) = delete;
  LineInFlight& operator=(const LineInFlight&) = delete;
  bool open;
};

void emit(int level, const char* text) {
  LineInFlight inFlight;
  if (!inFlight.open) return;
  if (captureSink.load(std::memory_order_acquire) != nullptr) {
    std::shared_lock<std::shared_mutex> calling(sinkCalls);
    if (OrvTraceSink sink = captureSink.load(std::memory_order_acquire))
      sink(captureContext.load(std::memory_order_relaxed), level, text);
  }
  if (!configured.load(std::memory_order_acquire)) {
    // Not configured yet: as without a configuration, failures only.
    if (level <= 2) std::fprintf(stderr, "%s\n", text);
    return;
  }
  orvtrace::writeLine(level, text);
  if (exitHandlerPending.exchange(false)) std::atexit(&closeForExit);
}

bool enabled(int level) {
  if (level >= 0 && level < 32 && (enabledLevels.load(std::memory_order_relaxed) >> level & 1u) == 0)
    return captureSink.load(std::memory_order_acquire) != nullptr;
  return true;
}

}  // namespace

extern "C" {

int logModuleInitByConfigFile(const char* configFile, const char* loggerName) {
  std::lock_guard<std::mutex> guard(configureLock);
  const bool fromFile = orvtrace::configureBackend(configFile, loggerName);
  enabledLevels.store(orvtrace::backendLevels(), std::memory_order_relaxed);
  configured.store(true, std::memory_order_release);
  // The objects a line needs exist from here on; the handler must run before they go.
  orvtrace::prepareForExit();
  std::atexit(&closeForExit);
  exitHandlerPending.store(true);
  return fromFile ? 0 : -1;
}

int trace(int level, const char* format, ...) {
  if (format == nullptr || !enabled(level)) return level;
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return level;
  emit(level, line);
  return level;
}

void trace_fun(unsigned int level, const char* tag, char* text) {
  if (text == nullptr || !enabled(static_cast<int>(level))) return;
  if (tag == nullptr) {
    emit(static_cast<int>(level), text);
    return;
  }
  char line[kLineCapacity];
  std::snprintf(line, sizeof line, "[%s] %s", tag, text);
  emit(static_cast<int>(level), line);
}

void orvTraceSetSink(OrvTraceSink sink, void* context) {
  std::unique_lock<std::shared_mutex> replacing(sinkCalls);
  captureContext.store(context, std::memory_order_relaxed);
  captureSink.store(sink, std::memory_order_release);
}

}  // extern "C"
