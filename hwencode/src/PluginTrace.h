#pragma once
// The plug-in's one trace path. Every line goes through trace(), which hands it to the current
// trace function: at load the default (printed on standard output), later whatever the host
// installed with SetTraceFun, or nothing. The function is a process-wide object without a lock:
// replacing it must not overlap with encoders in use.
#include <cstdarg>
#include <functional>

namespace hwencode {

constexpr unsigned kTraceFailure = 2;
constexpr unsigned kTraceRefused = 3;
constexpr unsigned kTraceInfo = 4;

// The default function keeps at most this many characters of a line.
constexpr int kDefaultLineCharacters = 1023;

using TraceFunction = std::function<void(unsigned level, const char* format, va_list arguments)>;

// Replaces the trace function; an empty one drops every later line.
void setTraceFunction(TraceFunction function);

void trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hwencode
