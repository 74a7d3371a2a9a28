// The trace library on log4cxx. Numeric levels map to log4cxx levels: 2 ERROR, 3 WARN,
// 4 INFO, 5 and 6 DEBUG (so the shipped "DEBUG" threshold lets every level through), below 2
// FATAL, above 6 TRACE. Without a configuration only failures (ERROR and worse) reach
// standard error: a person at a terminal wants to hear what went wrong, not the whole trace.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>

#include "OrvTraceCapture.h"

namespace {

constexpr std::size_t kLineCapacity = 4096;

// Loggers live in log4cxx's repository for the whole process, so a plain pointer to the
// selected one stays valid across reconfiguration.
std::atomic<log4cxx::Logger*> selectedLogger{nullptr};
std::atomic<OrvTraceSink> captureSink{nullptr};
std::atomic<void*> captureContext{nullptr};
// Held shared while a sink runs, so that removing a sink waits for the calls in flight.
std::shared_mutex sinkCalls;
std::mutex configureLock;
// Bit n set: level n passes the selected logger's threshold. Worked out when the logger is
// configured, so a filtered line costs one load; levels above 31 always ask log4cxx.
constexpr std::uint32_t kFailureLevels = 0x7;  // levels 0, 1 and 2
std::atomic<std::uint32_t> enabledLevels{kFailureLevels};

const log4cxx::LevelPtr& levelFor(int level) {
  static const log4cxx::LevelPtr fatal = log4cxx::Level::getFatal();
  static const log4cxx::LevelPtr error = log4cxx::Level::getError();
  static const log4cxx::LevelPtr warn = log4cxx::Level::getWarn();
  static const log4cxx::LevelPtr info = log4cxx::Level::getInfo();
  static const log4cxx::LevelPtr debug = log4cxx::Level::getDebug();
  static const log4cxx::LevelPtr finest = log4cxx::Level::getTrace();
  switch (level) {
    case 2: return error;
    case 3: return warn;
    case 4: return info;
    case 5:
    case 6: return debug;
    default: return level < 2 ? fatal : finest;
  }
}

bool readable(const char* path) {
  struct stat info {};
  return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Without a usable configuration the selected logger writes to standard error.
void useStandardError(const log4cxx::LoggerPtr& logger) {
  logger->removeAllAppenders();
  auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%d [%-5p] %m%n"));
  auto console = std::make_shared<log4cxx::ConsoleAppender>(
      layout, log4cxx::ConsoleAppender::getSystemErr());
  logger->addAppender(console);
  logger->setLevel(log4cxx::Level::getError());
  logger->setAdditivity(false);
}

void emit(int level, const char* text) {
  if (captureSink.load(std::memory_order_acquire) != nullptr) {
    std::shared_lock<std::shared_mutex> calling(sinkCalls);
    if (OrvTraceSink sink = captureSink.load(std::memory_order_acquire))
      sink(captureContext.load(std::memory_order_relaxed), level, text);
  }
  log4cxx::Logger* logger = selectedLogger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    // Not configured yet: as without a configuration, failures only.
    if (level <= 2) std::fprintf(stderr, "%s\n", text);
    return;
  }
  const log4cxx::LevelPtr& mapped = levelFor(level);
  if (!logger->isEnabledFor(mapped)) return;
  try {
    logger->forcedLog(mapped, std::string(text), log4cxx::spi::LocationInfo::getLocationUnavailable());
  } catch (...) {
    // Tracing never fails the caller.
  }
}

bool enabled(int level) {
  if (level >= 0 && level < 32 && (enabledLevels.load(std::memory_order_relaxed) >> level & 1u) == 0)
    return captureSink.load(std::memory_order_acquire) != nullptr;
  return true;
}

std::uint32_t levelsPassing(const log4cxx::LoggerPtr& logger) {
  std::uint32_t mask = 0;
  for (int level = 0; level < 32; ++level)
    if (logger->isEnabledFor(levelFor(level))) mask |= 1u << level;
  return mask;
}

}  // namespace

extern "C" {

int logModuleInitByConfigFile(const char* configFile, const char* loggerName) {
  std::lock_guard<std::mutex> guard(configureLock);
  try {
    log4cxx::LoggerPtr logger =
        loggerName != nullptr && loggerName[0] != '\0'
            ? log4cxx::Logger::getLogger(loggerName)
            : log4cxx::Logger::getRootLogger();
    bool configured = false;
    if (readable(configFile)) {
      // Appenders left from an earlier call must not pass for this file's.
      logger->removeAllAppenders();
      log4cxx::PropertyConfigurator::configure(log4cxx::File(configFile));
      configured = !logger->getAllAppenders().empty();
    }
    if (!configured) useStandardError(logger);
    enabledLevels.store(levelsPassing(logger), std::memory_order_relaxed);
    selectedLogger.store(logger.get(), std::memory_order_release);
    return configured ? 0 : -1;
  } catch (...) {
    return -1;
  }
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
