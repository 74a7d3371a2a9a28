#pragma once
// Secrets handed over in the environment: read once, then gone from the process.
#include <optional>
#include <string>

namespace platform {

// The value of the environment variable `name`, or nothing when it is not set. The process's
// own copy of the value is overwritten and the variable removed, so that neither a later
// look at the process's environment (/proc/PID/environ, a core file) nor a program started
// from here sees it. Call it before other threads read the environment.
std::optional<std::string> takeEnvironmentSecret(const char* name);

}  // namespace platform
