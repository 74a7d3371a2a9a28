#pragma once
// The media library's diagnostics, written through the function the host handed to
// set_media_port_tracefun. Levels as everywhere: 2 failures, 3 refused requests, 4 progress,
// 5 details. Any thread.
#include "MediaPortIntf.h"

namespace media {

constexpr unsigned kTraceFailure = 2;
constexpr unsigned kTraceRefused = 3;
constexpr unsigned kTraceInfo = 4;
constexpr unsigned kTraceDetail = 5;

// Every later line goes to `fun`; an empty function drops them.
void setTraceFunction(MediaPortTraceFun fun);

// One line, tagged "MediaPort". Lines longer than 511 bytes are cut.
void trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace media
