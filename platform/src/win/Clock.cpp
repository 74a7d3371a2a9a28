/*
 * Millisecond clock counted from system start, and a plain sleep.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace platform {

std::uint64_t monotonicMillis() { return GetTickCount64(); }

void sleepMillis(unsigned ms) { Sleep(ms); }

}  // namespace platform
