#pragma once
// The trace library's three functions, as the control library imports them.

// Exported by the library that defines it: by visibility here, by its .def file on Windows.
#ifdef _WIN32
#define ORVTRACE_API
#else
#define ORVTRACE_API __attribute__((visibility("default")))
#endif

extern "C" {

// Configures tracing from a log4cxx properties file and selects the logger that `trace`
// writes to. A missing or broken file leaves tracing on standard error, failures (level 2 and
// below) only; so does tracing before the first call. Returns 0 when the file configured the
// logger, -1 when the fallback is in use.
ORVTRACE_API int logModuleInitByConfigFile(const char* configFile, const char* loggerName);

// Writes one printf-formatted line at a numeric level: 2 failures, 3 refused repeated
// requests, 4 progress, 5 detail, 6 byte counts. Lines longer than the library's 4 KiB
// buffer are cut. Safe from any thread; never fails the caller. Returns the level.
ORVTRACE_API int trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For other libraries that log through this one: writes `text` at `level` on the selected
// logger, prefixed by "[tag] " when tag is not null. `text` is not a format.
ORVTRACE_API void trace_fun(unsigned int level, const char* tag, char* text);
}
