#pragma once
// The dispatcher finds a Media SDK runtime through the dynamic loader, which reads
// LD_LIBRARY_PATH once, when the process starts. A test or benchmark program therefore fixes its
// environment before anything else and starts itself again when it had to change it, so that it
// behaves the same under ctest, scripts/bench.sh and when run by hand:
// - with a runtime folder: LD_LIBRARY_PATH is exactly that folder and INTEL_MEDIA_RUNTIME=ONEVPL
//   (without it the dispatcher hands a machine's known Intel GPU to the system's older runtime
//   and never asks for libmfx-gen.so.1.2);
// - without: neither is set, which is how the product meets a machine without a runtime.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hwencode_test {

inline bool environmentIs(const char* name, const char* value) {
  const char* current = std::getenv(name);
  if (value == nullptr) return current == nullptr;
  return current != nullptr && std::strcmp(current, value) == 0;
}

// Returns when the environment is right; otherwise replaces the process with a fresh start of
// itself, or returns false when that fails.
inline bool startWithRuntimeFolder(char** argv, const char* runtimeFolder) {
  const char* runtime = runtimeFolder != nullptr ? "ONEVPL" : nullptr;
  if (environmentIs("LD_LIBRARY_PATH", runtimeFolder) &&
      environmentIs("INTEL_MEDIA_RUNTIME", runtime))
    return true;
  if (runtimeFolder != nullptr) {
    setenv("LD_LIBRARY_PATH", runtimeFolder, 1);
    setenv("INTEL_MEDIA_RUNTIME", runtime, 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("INTEL_MEDIA_RUNTIME");
  }
  std::fflush(nullptr);
  execv("/proc/self/exe", argv);
  std::perror("cannot restart the test program with its runtime environment");
  return false;
}

}  // namespace hwencode_test
