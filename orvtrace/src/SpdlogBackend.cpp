// The trace library's lines on spdlog, for builds without log4cxx. It reads the same
// properties file: the logger's level and first appender ("log4j.logger.NAME", else
// "log4j.rootLogger"), a RollingFileAppender (File, Append, MaxFileSize, MaxBackupIndex), a
// FileAppender or a ConsoleAppender, and the layout's ConversionPattern with %d, %p (padded
// as %-5p), %m, %n, %c, %t and %%. Numeric levels map as on log4cxx: 2 ERROR, 3 WARN, 4 INFO,
// 5 and 6 DEBUG, below 2 FATAL, above 6 TRACE.
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "TraceBackend.h"

namespace orvtrace {

namespace {

using Properties = std::map<std::string, std::string>;

// Written under the configuration lock, read by every tracing thread: the logger that is
// replaced stays alive as long as the library, so a line in flight never sees it go.
std::atomic<spdlog::logger*> selectedLogger{nullptr};
std::shared_ptr<spdlog::logger> loggers[2];
int nextLogger = 0;

std::string trim(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

bool readProperties(const char* path, Properties& properties) {
  if (path == nullptr) return false;
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    const std::size_t separator = line.find_first_of("=:");
    if (separator == std::string::npos) continue;
    properties[trim(line.substr(0, separator))] = trim(line.substr(separator + 1));
  }
  return true;
}

std::string property(const Properties& properties, const std::string& key, const std::string& otherwise = {}) {
  auto it = properties.find(key);
  return it == properties.end() ? otherwise : it->second;
}

spdlog::level::level_enum levelFor(int level) {
  switch (level) {
    case 2: return spdlog::level::err;
    case 3: return spdlog::level::warn;
    case 4: return spdlog::level::info;
    case 5:
    case 6: return spdlog::level::debug;
    default: return level < 2 ? spdlog::level::critical : spdlog::level::trace;
  }
}

spdlog::level::level_enum thresholdNamed(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "ALL" || name == "TRACE") return spdlog::level::trace;
  if (name == "DEBUG") return spdlog::level::debug;
  if (name == "INFO") return spdlog::level::info;
  if (name == "WARN") return spdlog::level::warn;
  if (name == "ERROR") return spdlog::level::err;
  if (name == "FATAL") return spdlog::level::critical;
  if (name == "OFF") return spdlog::level::off;
  return spdlog::level::debug;  // log4cxx's own default
}

// "5MB", "512KB", "1GB" or a plain number of bytes; log4cxx's default of 10 MB otherwise.
std::size_t bytesNamed(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 12) return 10u * 1024 * 1024;
  std::size_t value = std::stoull(text.substr(0, digits));
  std::string unit = trim(text.substr(digits));
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit == "KB") return value * 1024;
  if (unit == "MB") return value * 1024 * 1024;
  if (unit == "GB") return value * 1024 * 1024 * 1024;
  return value;
}

// The level as log4cxx names it, padded as the pattern asked ("%-5p").
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
    const std::string name = names[message.level < 7 ? message.level : 6];
    const std::size_t pad = padinfo_.width_ > name.size() ? padinfo_.width_ - name.size() : 0;
    if (padinfo_.side_ != spdlog::details::padding_info::pad_side::left) out.append(name.data(), name.data() + name.size());
    for (std::size_t i = 0; i < pad; ++i) out.push_back(' ');
    if (padinfo_.side_ == spdlog::details::padding_info::pad_side::left) out.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

// A log4cxx ConversionPattern as a spdlog pattern. Unknown conversions stay as text.
std::unique_ptr<spdlog::formatter> formatterFor(const std::string& conversion) {
  std::string pattern;
  for (std::size_t i = 0; i < conversion.size(); ++i) {
    if (conversion[i] != '%' || i + 1 == conversion.size()) {
      pattern += conversion[i] == '%' ? "%%" : std::string(1, conversion[i]);
      continue;
    }
    std::size_t j = i + 1;
    std::string width;
    while (j < conversion.size() && (conversion[j] == '-' || std::isdigit(static_cast<unsigned char>(conversion[j]))))
      width += conversion[j++];
    if (j == conversion.size()) break;
    const char conversionChar = conversion[j];
    // A date's own format in braces is not followed: ISO 8601 as log4cxx writes it by default.
    if (conversionChar == 'd' && j + 1 < conversion.size() && conversion[j + 1] == '{') {
      const std::size_t close = conversion.find('}', j);
      j = close == std::string::npos ? conversion.size() - 1 : close;
    }
    switch (conversionChar) {
      case 'd': pattern += "%Y-%m-%d %H:%M:%S,%e"; break;
      case 'p': pattern += "%" + width + "*"; break;  // "%-5p" pads on the right, as "%-5*"
      case 'm': pattern += "%v"; break;
      case 'n': break;  // every line ends with one
      case 'c': pattern += "%n"; break;
      case 't': pattern += "%t"; break;
      case '%': pattern += "%%"; break;
      default: pattern += "%%" + width + conversionChar; break;
    }
    i = j;
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelName>('*').set_pattern(pattern);
  return formatter;
}

std::shared_ptr<spdlog::sinks::sink> sinkFor(const Properties& properties, const std::string& appender) {
  const std::string prefix = "log4j.appender." + appender;
  const std::string kind = property(properties, prefix);
  const std::string file = property(properties, prefix + ".File");
  const bool append = property(properties, prefix + ".Append", "true") != "false";
  if (kind.find("RollingFileAppender") != std::string::npos && !file.empty()) {
    const std::size_t maxSize = bytesNamed(property(properties, prefix + ".MaxFileSize", "10MB"));
    const std::string backups = property(properties, prefix + ".MaxBackupIndex", "1");
    const std::size_t maxFiles = backups.empty() || backups.size() > 4 ? 1 : std::stoul(backups);
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, maxSize, maxFiles, !append);
  }
  if (kind.find("FileAppender") != std::string::npos && !file.empty())
    return std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, !append);
  if (kind.find("ConsoleAppender") != std::string::npos) {
    if (property(properties, prefix + ".Target") == "System.out")
      return std::make_shared<spdlog::sinks::stdout_sink_mt>();
    return std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  return nullptr;
}

void select(std::shared_ptr<spdlog::logger> logger) {
  // Two slots: the one just replaced may still be in use by a line in flight.
  loggers[nextLogger] = std::move(logger);
  selectedLogger.store(loggers[nextLogger].get(), std::memory_order_release);
  nextLogger ^= 1;
}

}  // namespace

bool configureBackend(const char* configFile, const char* loggerName) {
  try {
    const std::string name = loggerName != nullptr ? loggerName : "";
    Properties properties;
    if (readProperties(configFile, properties)) {
      std::string setting = property(properties, "log4j.logger." + name);
      if (name.empty() || setting.empty()) setting = property(properties, "log4j.rootLogger");
      const std::size_t comma = setting.find(',');
      const std::string level = trim(setting.substr(0, comma));
      std::string appender = comma == std::string::npos ? "" : trim(setting.substr(comma + 1));
      appender = trim(appender.substr(0, appender.find(',')));
      if (auto sink = appender.empty() ? nullptr : sinkFor(properties, appender)) {
        const std::string conversion =
            property(properties, "log4j.appender." + appender + ".layout.ConversionPattern", "%m%n");
        sink->set_formatter(formatterFor(conversion));
        auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
        logger->set_level(thresholdNamed(level));
        logger->flush_on(spdlog::level::trace);
        select(std::move(logger));
        return true;
      }
    }
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(formatterFor("%d [%-5p] %m%n"));
    auto logger = std::make_shared<spdlog::logger>(name, std::move(console));
    logger->set_level(spdlog::level::err);
    select(std::move(logger));
    return false;
  } catch (...) {
    return false;
  }
}

std::uint32_t backendLevels() {
  spdlog::logger* logger = selectedLogger.load(std::memory_order_acquire);
  std::uint32_t mask = 0;
  for (int level = 0; level < 32; ++level)
    if (logger == nullptr ? level <= 2 : logger->should_log(levelFor(level))) mask |= 1u << level;
  return mask;
}

void writeLine(int level, const char* text) {
  spdlog::logger* logger = selectedLogger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  try {
    logger->log(levelFor(level), spdlog::string_view_t(text));
  } catch (...) {
    // Tracing never fails the caller.
  }
}

void prepareForExit() {}

}  // namespace orvtrace
