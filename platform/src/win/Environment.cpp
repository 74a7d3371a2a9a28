/*
 * Takes a secret out of the environment: it is copied for the caller, then removed from the
 * process.
 */
#include "platform/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

std::optional<std::string> takeEnvironmentSecret(const char* name) {
  // With no buffer the result counts the terminator; the second call's result does not.
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<char> value(size, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), size);
  // A length of size or more means the value grew between the calls and was not stored.
  std::string taken(value.data(), length < size ? length : 0);
  SecureZeroMemory(value.data(), value.size());
  // Both copies: the process's environment block and the C runtime's.
  SetEnvironmentVariableA(name, nullptr);
  // Overwritten before _putenv_s drops the entry, while getenv can still find it.
  if (char* runtimeCopy = std::getenv(name)) std::memset(runtimeCopy, 0, std::strlen(runtimeCopy));
  _putenv_s(name, "");
  return taken;
}

}  // namespace platform
