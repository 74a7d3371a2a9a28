#include "MediaTrace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace media {

namespace {

// Never destroyed: a media thread that still runs while the process exits (a host that returns
// from main without stop) must not meet a destroyed lock.
std::mutex& traceLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

MediaPortTraceFun& traceFunction() {
  static MediaPortTraceFun* fun = new MediaPortTraceFun;
  return *fun;
}

}  // namespace

void setTraceFunction(MediaPortTraceFun fun) {
  std::lock_guard<std::mutex> guard(traceLock());
  traceFunction() = std::move(fun);
}

void trace(unsigned level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Held across the call so that a function being replaced is never running.
  std::lock_guard<std::mutex> guard(traceLock());
  if (traceFunction()) traceFunction()(level, "MediaPort", text);
}

}  // namespace media
