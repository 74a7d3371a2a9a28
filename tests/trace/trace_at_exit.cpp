// A program that returns from main while three threads keep tracing, as the io thread may when
// a host ends: the exit handlers tear the trace library down under them. Its exit status is 0
// only when that goes by without a crash.
// Usage: trace_at_exit PROPERTIES
#include <chrono>
#include <thread>

#include "OrvTrace.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (logModuleInitByConfigFile(argv[1], "lumo_cm") != 0) return 3;
  for (int t = 0; t < 3; ++t)
    std::thread([t] {
      for (unsigned line = 0;; ++line) trace(4, "thread %d line %u end", t, line);
    }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
