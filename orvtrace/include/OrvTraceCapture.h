#pragma once
// Test hook of the trace library: every line traced while a sink is installed reaches it,
// whatever level the configuration lets through, with its numeric level and its text.

#include "OrvTrace.h"

extern "C" {
typedef void (*OrvTraceSink)(void* context, int level, const char* line);
// Installs `sink` (null removes it); returns once no call of the previous sink is running,
// so its context may go away then.
ORVTRACE_API void orvTraceSetSink(OrvTraceSink sink, void* context);
}
