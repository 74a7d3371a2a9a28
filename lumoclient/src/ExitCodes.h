#pragma once
// How LumoClient ends: scripts tell from the exit status why a run ended. The help text lists
// the same codes; keep both in step.

namespace lumoclient {

enum ExitCode : int {
  kExitStopped = 0,         // stopped by the user (Ctrl-C, termination) or --seconds ran out;
                            // discover: at least one box answered
  kExitFailed = 1,          // the control library could not be created or discovery not sent
  kExitUsage = 2,           // bad command line, or no access code could be obtained
  kExitConnectFailed = 3,   // the box could not be reached, or the session failed at login
  kExitNoBoxAnswered = 3,   // discover: no box answered
  kExitAccessRefused = 4,   // the box refused the access code or the login
  kExitCallRefused = 5,     // the box refused the call (its setup result)
  kExitBoxEnded = 6,        // the box ended the call while streaming
  kExitConnectionLost = 7,  // the connection to the box was lost
  kExitConfiguration = 8,   // the client's folder or LumoClient.ini is missing, or its stream
                            // profile does not read or holds values that cannot be encoded
  kExitCaptureRefused = 9,  // the screen cast was refused, or the screen choice cancelled
  kExitNoScreenCast = 10,   // the desktop offers no way to share its screen (no screen-cast portal)
  kExitSharingStopped = 11, // screen sharing was stopped (on the desktop) while casting
  kExitForced = 130,        // Ctrl-C during a connect attempt, or a second Ctrl-C: ended at
                            // once, without stopping cleanly
};

}  // namespace lumoclient
