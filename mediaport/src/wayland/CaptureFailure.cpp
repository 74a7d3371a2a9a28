/*
 * Turns a CaptureFailure into a short text through a switch that returns literals, so the caller
 * never owns or frees the result.
 */
#include "wayland/CaptureFailure.h"

namespace media {

const char* failureName(CaptureFailure failure) {
  switch (failure) {
    case CaptureFailure::none: return "none";
    case CaptureFailure::noPortal: return "no portal";
    case CaptureFailure::refused: return "refused";
    case CaptureFailure::cancelled: return "cancelled";
    case CaptureFailure::streamEnded: return "stream ended";
    case CaptureFailure::timedOut: return "timed out";
    case CaptureFailure::noPicture: return "no picture";
    case CaptureFailure::aborted: return "interrupted";
    case CaptureFailure::protocol: return "unusable answer";
  }
  // Reached only by a number outside the enum, for example one cast from an int.
  return "unknown";
}

}  // namespace media
