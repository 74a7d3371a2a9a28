// The trace library's lines on log4cxx. Numeric levels map to log4cxx levels: 2 ERROR,
// 3 WARN, 4 INFO, 5 and 6 DEBUG (so the shipped "DEBUG" threshold lets every level through),
// below 2 FATAL, above 6 TRACE.
#include <atomic>
#include <string>
#include <sys/stat.h>

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>

#include "TraceBackend.h"

namespace orvtrace {

namespace {

// Loggers live in log4cxx's repository for the whole process, so a plain pointer to the
// selected one stays valid across reconfiguration.
std::atomic<log4cxx::Logger*> selectedLogger{nullptr};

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

}  // namespace

bool configureBackend(const char* configFile, const char* loggerName) {
  try {
    log4cxx::LoggerPtr logger =
        loggerName != nullptr && loggerName[0] != '\0'
            ? log4cxx::Logger::getLogger(loggerName)
            : log4cxx::Logger::getRootLogger();
    bool fromFile = false;
    if (readable(configFile)) {
      // Appenders left from an earlier call must not pass for this file's.
      logger->removeAllAppenders();
      log4cxx::PropertyConfigurator::configure(log4cxx::File(configFile));
      fromFile = !logger->getAllAppenders().empty();
    }
    if (!fromFile) useStandardError(logger);
    selectedLogger.store(logger.get(), std::memory_order_release);
    return fromFile;
  } catch (...) {
    return false;
  }
}

std::uint32_t backendLevels() {
  log4cxx::Logger* logger = selectedLogger.load(std::memory_order_acquire);
  std::uint32_t mask = 0;
  for (int level = 0; level < 32; ++level)
    if (logger == nullptr ? level <= 2 : logger->isEnabledFor(levelFor(level))) mask |= 1u << level;
  return mask;
}

void writeLine(int level, const char* text) {
  log4cxx::Logger* logger = selectedLogger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  const log4cxx::LevelPtr& mapped = levelFor(level);
  if (!logger->isEnabledFor(mapped)) return;
  try {
    logger->forcedLog(mapped, std::string(text), log4cxx::spi::LocationInfo::getLocationUnavailable());
  } catch (...) {
    // Tracing never fails the caller.
  }
}

void prepareForExit() { log4cxx::spi::LocationInfo::getLocationUnavailable(); }

}  // namespace orvtrace
