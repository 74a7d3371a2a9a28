#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<std::string> takeEnvironmentSecret(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string taken(value);
  // getenv points into the block the process started with, which is what /proc shows.
  std::memset(value, 0, taken.size());
  unsetenv(name);
  return taken;
}

}  // namespace platform
