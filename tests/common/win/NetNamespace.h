#pragma once
// The Windows build's stand-in for ../NetNamespace.h (found first on its include path):
// Windows has no network namespaces, so a test that needs one skips itself, saying why.
#include <string>
#include <vector>

namespace testing_support {

inline bool enterPrivateNetwork(const std::vector<std::string>&, std::string* why = nullptr) {
  if (why) *why = "needs a network namespace of its own, which only the Linux build can make";
  return false;
}

inline std::vector<std::string> twoNetworkPc() { return {}; }

}  // namespace testing_support
