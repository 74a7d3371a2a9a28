#pragma once
// The selection point of capture: the backends in order of preference, and the one choice that
// start() and screenCount() make from them. A new backend gets one entry in the table of
// CaptureBackends.cpp and nothing else changes.
#include "CaptureSource.h"

namespace media {

// Any thread. The backend LUMO_CAPTURE names ("wayland", "x11", "pattern") when it is set and
// usable; otherwise the first usable one of: Wayland (a Wayland session), X11 (DISPLAY reachable),
// the moving test pattern (always usable, so there is always a choice).
const CaptureBackend& chooseCaptureBackend();

// Any thread. The backend of that name, or null when none is built in.
const CaptureBackend* findCaptureBackend(const char* name);

}  // namespace media
