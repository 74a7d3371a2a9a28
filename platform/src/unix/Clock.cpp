/*
 * Gives a millisecond clock that wall-clock changes do not move, and a sleep that lasts its full
 * time despite signals.
 */
#include "platform/Clock.h"

#include <ctime>

namespace platform {

std::uint64_t monotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void sleepMillis(unsigned ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept remainder back into pause, so a signal only splits the wait.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace platform
