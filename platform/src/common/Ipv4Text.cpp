// Dotted IPv4 text, the same on every system: no socket library is needed to read or write it.
#include <cstdio>

#include "platform/Net.h"

namespace platform {

void formatIPv4(std::uint32_t hostOrder, char (&text)[16]) {
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFF,
                (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
}

// Four decimal numbers of at most 255 with a dot between each, and nothing else: no sign, no
// space, no leading zero (which some readers take for octal).
bool parseIPv4(const char* text, std::size_t capacity, std::uint32_t& hostOrder) {
  if (text == nullptr) return false;
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= capacity || text[at] != '.') return false;
      ++at;
    }
    const std::size_t first = at;
    unsigned value = 0;
    while (at < capacity && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - first;
    if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return false;
    address = (address << 8) | value;
  }
  if (at < capacity && text[at] != '\0') return false;
  hostOrder = address;
  return true;
}

}  // namespace platform
