#pragma once
// Why a screen capture through the desktop portal did not start or stopped: the portal
// session's results (negative, 0 for none) and what the Wayland source reports after it
// answered kCaptureEnded.

namespace media {

enum class CaptureFailure : int {
  none = 0,
  noPortal = -1,     // no session bus, or nothing on it offers the screen-cast portal
  refused = -2,      // the desktop answered Start (or an earlier step) with a refusal
  cancelled = -3,    // the person closed the chooser without picking a screen
  streamEnded = -4,  // the shared screen went away: "stop sharing", or the portal quit
  timedOut = -5,     // the portal or PipeWire did not answer within its limit
  noPicture = -6,    // the stream connected but no picture came within the limit
  aborted = -7,      // stop was asked while starting
  protocol = -8,     // an answer this program cannot use (no stream, a bad format)
};

inline int code(CaptureFailure failure) { return static_cast<int>(failure); }

// A short name for traces ("refused", "stream ended").
const char* failureName(CaptureFailure failure);

}  // namespace media
