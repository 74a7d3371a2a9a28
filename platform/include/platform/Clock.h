#pragma once
// Time as the io runtime needs it: a monotonic millisecond tick that no wall-clock change moves.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point (the machine's start); never goes backwards.
std::uint64_t monotonicMillis();

// Blocks the calling thread for about `ms` milliseconds.
void sleepMillis(unsigned ms);

}  // namespace platform
