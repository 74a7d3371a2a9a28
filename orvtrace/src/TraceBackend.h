#pragma once
// Where the trace library's lines go: a logging library behind four calls, one
// implementation per build (log4cxx, or a rotating file writer where log4cxx is missing).
// Both read the same log4cxx-style properties file.
#include <cstdint>

namespace orvtrace {

// Configures the logger `loggerName` (the root logger when null or empty) from the
// properties file. true when the file gave the logger somewhere to write; otherwise the
// logger writes failures (level 2 and below) to standard error. Never throws. Called under
// the trace library's configuration lock.
bool configureBackend(const char* configFile, const char* loggerName);

// Bit n set: a line of level n passes the configured logger's threshold.
std::uint32_t backendLevels();

// Writes one line at a numeric level (2 failures ... 6 byte counts). Any thread, after
// configureBackend; never throws.
void writeLine(int level, const char* text);

// Builds whatever writing a line creates lazily, so that an exit handler registered
// afterwards runs before it is destroyed.
void prepareForExit();

}  // namespace orvtrace
