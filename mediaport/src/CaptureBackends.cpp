/*
 * Holds the platform's table of capture backends and walks it from the front, by name or for the
 * first usable one.
 */
#include "CaptureBackends.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "TestPatternSource.h"
#ifdef _WIN32
#include "win/GdiCaptureSource.h"
#else
#include "X11CaptureSource.h"
#include "wayland/WaylandSource.h"
#endif

namespace media {

namespace {

// In order of preference. The test pattern comes last and is always usable.
const CaptureBackend* const kBackends[] = {
#ifdef _WIN32
    &gdiBackend(),
#else
    &waylandBackend(),
    &x11Backend(),
#endif
    &testPatternBackend(),
};

}  // namespace

const CaptureBackend* findCaptureBackend(const char* name) {
  if (name == nullptr) return nullptr;
  for (const CaptureBackend* backend : kBackends)
    if (std::strcmp(backend->name, name) == 0) return backend;
  return nullptr;
}

const CaptureBackend& chooseCaptureBackend() {
  // An unset variable gives null, which the lookup answers with null; an unset, unknown or
  // unusable name thus falls through to the table's order.
  const CaptureBackend* forced = findCaptureBackend(std::getenv("LUMO_CAPTURE"));
  if (forced != nullptr && forced->usable()) return *forced;
  for (const CaptureBackend* backend : kBackends)
    if (backend->usable()) return *backend;
  // Reached only if no backend called itself usable; the reference still needs a target.
  return *kBackends[std::size(kBackends) - 1];
}

}  // namespace media
