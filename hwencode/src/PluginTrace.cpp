#include "PluginTrace.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The trace function in place until the host installs its own: one line on standard output per
// trace line, whatever its level.
class Logger {
 public:
  void print(unsigned /*level*/, const char* format, va_list arguments) const {
    char line[hwencode::kDefaultLineCharacters + 1];
    std::memset(line, 0, sizeof line);
    std::vsnprintf(line, sizeof line, format, arguments);
    std::printf("%s\n", line);
  }
};

Logger logger;

// Built when the library is loaded, destroyed when it is unloaded.
hwencode::TraceFunction traceFunction =
    std::bind(&Logger::print, &logger, std::placeholders::_1, std::placeholders::_2,
              std::placeholders::_3);

}  // namespace

namespace hwencode {

void setTraceFunction(TraceFunction function) { traceFunction = std::move(function); }

void trace(unsigned level, const char* format, ...) {
  if (!traceFunction) return;
  va_list arguments;
  va_start(arguments, format);
  traceFunction(level, format, arguments);
  va_end(arguments);
}

}  // namespace hwencode
