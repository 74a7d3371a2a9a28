#include "ReconnectPause.h"

#include <algorithm>

namespace lumoclient {

ReconnectPause::ReconnectPause(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first_(std::max(first, std::chrono::milliseconds(1))),
      longest_(std::max(longest, first_)),
      current_(first_) {}

void ReconnectPause::grow() {
  // Halving the longest first keeps the doubling from overflowing.
  current_ = current_ > longest_ / 2 ? longest_ : current_ * 2;
}

}  // namespace lumoclient
